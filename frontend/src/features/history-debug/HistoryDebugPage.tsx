// Route "/debug/history": every stored entry with all its columns and, under
// it, its images, straight from the store.
import { useQuery } from '@tanstack/react-query';
import { Fragment, useEffect } from 'react';
import { Button, Spinner, Table } from 'react-bootstrap';
import { useNavigate } from 'react-router';
import { GetImagesForHistoryID, GetPromptHistory } from '../../api/commands.gen';
import { queryKeys } from '../../api/queryKeys';
import type { GeneratedImage, PromptHistoryEntry } from '../../api/types';
import { TipButton } from '../../components/TipButton';
import { currentLocale, useT, type Translate } from '../../i18n';
import { errorMessage } from '../../shell/errors';
import { notify } from '../../shell/notices';
import './historyDebug.css';

interface DebugEntry {
  entry: PromptHistoryEntry;
  images: GeneratedImage[];
}

function time(iso: string): number {
  const at = Date.parse(iso);
  return Number.isNaN(at) ? 0 : at;
}

/** Entries newest "last_generated" first, each with its images (none when they cannot be read). */
export async function loadDebugEntries(signal?: AbortSignal): Promise<DebugEntry[]> {
  const entries = await GetPromptHistory({ signal });
  const images = await Promise.all(
    entries.map((entry) =>
      GetImagesForHistoryID(entry.id, { signal }).catch((e: unknown) => {
        console.error(`could not read the images of entry ${entry.id}:`, e);
        return [];
      }),
    ),
  );
  return entries.map((entry, i) => ({ entry, images: images[i] ?? [] })).sort((a, b) => time(b.entry.last_generated) - time(a.entry.last_generated));
}

function localTime(iso: string): string {
  const at = Date.parse(iso);
  return Number.isNaN(at) ? iso : new Date(at).toLocaleString(currentLocale());
}

function seedText(t: Translate, seed: number): string {
  return seed === -1 ? t('random') : String(seed);
}

/** "Noir (3, 4)"; "-" when there is neither a name nor an id. */
function anchorText(name: string, ids: number[] | null): string {
  if (!name && !ids?.length) return '-';
  return `${name || '-'} (${(ids ?? []).join(', ')})`;
}

export function HistoryDebugPage() {
  const t = useT();
  const navigate = useNavigate();
  const data = useQuery({ queryKey: queryKeys.promptHistory, queryFn: ({ signal }) => loadDebugEntries(signal) });

  useEffect(() => {
    if (data.isError) notify(errorMessage(data.error), 'error');
  }, [data.isError, data.error, data.errorUpdatedAt]);

  return (
    <div className="debug-page">
      <header className="debug-header">
        <h1 className="h5 mb-0">{t('historyDebugTitle')}</h1>
        <div className="d-flex gap-2">
          <Button size="sm" variant="outline-secondary" onClick={() => navigate(-1)}>
            <i className="bi bi-arrow-left me-1" aria-hidden="true" />
            {t('back')}
          </Button>
          <TipButton tip={t('refresh')} size="sm" variant="outline-primary" disabled={data.isFetching} onClick={() => void data.refetch()}>
            <i className="bi bi-arrow-clockwise" aria-hidden="true" />
          </TipButton>
        </div>
      </header>
      <div className="debug-body">
        {data.isPending ? (
          <p className="text-center text-body-secondary py-5">
            <Spinner animation="border" size="sm" className="me-2" aria-hidden="true" />
            {t('loading')}
          </p>
        ) : !data.data?.length ? (
          <p className="text-center text-body-secondary py-5">{t('noHistoryItemsFound')}</p>
        ) : (
          <Table size="sm" bordered className="debug-table">
            <thead>
              <tr>
                <th>{t('historyId')}</th>
                <th>{t('folderId')}</th>
                <th>{t('prompt')}</th>
                <th>{t('model')}</th>
                <th>{t('size')}</th>
                <th>{t('brandAnchorLabel')} (IDs)</th>
                <th>{t('stepsLabel')}</th>
                <th>{t('seedLabel')}</th>
                <th>{t('imageCount')}</th>
                <th>{t('created')}</th>
              </tr>
            </thead>
            <tbody>
              {data.data.map(({ entry, images }) => (
                <Fragment key={entry.id}>
                  <tr className="debug-entry">
                    <td>{entry.id}</td>
                    <td>{entry.folder_id}</td>
                    <td>
                      <div className="debug-prompt">{entry.prompt}</div>
                    </td>
                    <td className="text-break">{entry.model}</td>
                    <td>
                      {entry.width}x{entry.height}
                    </td>
                    <td>{anchorText(entry.brand_anchor_name, entry.brand_anchor_ids)}</td>
                    <td>{entry.num_inference_steps}</td>
                    <td>{seedText(t, entry.seed)}</td>
                    <td>{entry.image_count}</td>
                    <td>{localTime(entry.timestamp)}</td>
                  </tr>
                  {images.length > 0 && (
                    <tr className="debug-images">
                      <td colSpan={10}>
                        <div className="small fw-semibold mb-1">{t('images')}</div>
                        <Table size="sm" className="mb-0">
                          <thead>
                            <tr>
                              <th>{t('imageId')}</th>
                              <th>{t('filename')}</th>
                              <th>{t('size')}</th>
                              <th>{t('model')}</th>
                              <th>{t('brandAnchorLabel')}</th>
                              <th>{t('genPrompt')}</th>
                              <th>{t('stepsLabel')}</th>
                              <th>{t('seedLabel')}</th>
                              <th>{t('genTime')}</th>
                              <th>{t('created')}</th>
                            </tr>
                          </thead>
                          <tbody>
                            {images.map((image) => (
                              <tr key={image.id}>
                                <td>{image.id}</td>
                                <td className="text-break">{image.filename}</td>
                                <td>
                                  {image.width}x{image.height}
                                </td>
                                <td className="text-break">{image.model}</td>
                                <td>{anchorText('', image.brand_anchor_ids?.length ? image.brand_anchor_ids : image.brand_anchor_id ? [image.brand_anchor_id] : [])}</td>
                                <td className="debug-gen-prompt" title={image.generation_prompt}>
                                  {image.generation_prompt || '-'}
                                </td>
                                <td>{image.num_inference_steps}</td>
                                <td>{seedText(t, image.seed)}</td>
                                <td>{image.generation_time_ms}ms</td>
                                <td>{localTime(image.created_at)}</td>
                              </tr>
                            ))}
                          </tbody>
                        </Table>
                      </td>
                    </tr>
                  )}
                </Fragment>
              ))}
            </tbody>
          </Table>
        )}
      </div>
    </div>
  );
}
