// The one table of what each backend event makes stale. Views read data through
// TanStack Query; an event invalidates the keys listed here and every mounted
// view that reads them loads again. What an event shows (notices, the unseen
// mark, the restored entry) stays with the view that owns it.
import type { QueryClient, QueryKey } from '@tanstack/react-query';
import { subscribe } from '../api/bridge';
import { BACKEND_EVENTS, DISCONNECTED, RECONNECTED, type EventName } from '../api/events';
import { queryKeys } from '../api/queryKeys';

/** Keys each event invalidates; "everything" after the event stream came back. */
export const EVENT_REFRESH: Record<EventName, readonly QueryKey[] | 'everything'> = {
  queue_update: [], // live state: the activity store takes the list itself
  'queue:progress': [], // live state, like the queue's
  generation_complete: [queryKeys.history, queryKeys.statistics],
  generation_failed: [],
  analysis_complete: [queryKeys.history, queryKeys.statistics],
  toast: [],
  brand_anchors_updated: [queryKeys.brandAnchors],
  folders_updated: [queryKeys.folders, queryKeys.activeFolder],
  'upscale:update': [], // live state: the activity store
  'upscale:complete': [queryKeys.history, queryKeys.statistics],
  'upscale:error': [],
  'image-store:progress': [],
  'model-pull-progress': [], // live state: the download tracker
  'app:before-close': [],
  'app:close-response': [],
  'library-import:progress': [], // live state: the import's own view
  // Events may have been missed while the stream was down.
  [RECONNECTED]: 'everything',
  [DISCONNECTED]: [],
};

/** Subscribes the table; returns the stop function. */
export function startEventRefresh(client: QueryClient): () => void {
  const names = [...BACKEND_EVENTS, RECONNECTED, DISCONNECTED] as EventName[];
  const stops = names.flatMap((name) => {
    const keys = EVENT_REFRESH[name];
    if (keys !== 'everything' && keys.length === 0) return [];
    return [
      subscribe(name, () => {
        if (keys === 'everything') void client.invalidateQueries();
        else for (const queryKey of keys) void client.invalidateQueries({ queryKey });
      }),
    ];
  });
  return () => stops.forEach((stop) => stop());
}
