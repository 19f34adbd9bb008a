// Choosing two images to compare from lists of history entries (the organizer,
// the history panel): an entry stands for the image its list row shows. The
// history panel picks one entry, then the second; the pick waits in a store.
import { create } from 'zustand';
import { GetImagesForHistoryID } from '../api/commands.gen';
import type { ImageDetails } from '../api/types';
import { t } from '../i18n';
import { errorMessage } from './errors';
import { notify } from './notices';

/** The route of the compare view of two images. */
export const compareRoute = (first: number, second: number) => `/compare/${first}/${second}`;

/** The image a list row shows: the one with the row's preview file, else the entry's first. */
async function rowImage(row: Pick<ImageDetails, 'id' | 'filename'>): Promise<number | null> {
  const images = (await GetImagesForHistoryID(row.id)) ?? [];
  return (images.find((i) => i.filename === row.filename) ?? images[0])?.id ?? null;
}

/** The route comparing the images of two entries, or null (told) when one has no image. */
export async function compareEntries(a: Pick<ImageDetails, 'id' | 'filename'>, b: Pick<ImageDetails, 'id' | 'filename'>): Promise<string | null> {
  try {
    const [first, second] = await Promise.all([rowImage(a), rowImage(b)]);
    if (first === null || second === null) {
      notify(t('compareNoImage'), 'warning');
      return null;
    }
    return compareRoute(first, second);
  } catch (reason) {
    notify(`${t('errorLoadingImageDetails')}: ${errorMessage(reason)}`, 'error');
    return null;
  }
}

/** The entry the history panel has picked as the first of two. */
export const useComparePick = create<{ first: ImageDetails | null }>(() => ({ first: null }));
