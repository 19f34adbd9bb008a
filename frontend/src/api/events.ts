// Payloads of the events the backend emits, by event name.
import type {
  ActiveUpscaleJob,
  GenerateImageResponse,
  ImageImportProgress,
  ImageStoreMoveProgress,
  Job,
  JobProgress,
  PullProgressEvent,
} from './types';

export interface EventPayloads {
  queue_update: Job[] | null;
  /** A running job's progress, at most about ten a second per job; the newest always comes. */
  'queue:progress': { job_id: string; progress: JobProgress };
  generation_complete: GenerateImageResponse;
  generation_failed: { id: string; error: string };
  analysis_complete: { prompt: string; history_id: number } | string;
  toast: { type: string; message: string };
  brand_anchors_updated: null;
  folders_updated: null;
  'upscale:update': ActiveUpscaleJob | null;
  'upscale:complete': { id: number; history_id: number; path: string };
  'upscale:error': { id: number; error: string };
  'image-store:progress': ImageStoreMoveProgress;
  'model-pull-progress': PullProgressEvent;
  'app:before-close': { id: string; count: number };
  'app:close-response': { id: string; keep: boolean };
  'library-import:progress': ImageImportProgress;
  /** Local notification, not from the backend: the event stream came back after a break. */
  reconnected: null;
  /** Local notification, not from the backend: the event stream broke (the backend may be gone). */
  disconnected: null;
}

export type EventName = keyof EventPayloads;

/** The name under which the page hears that its event stream was re-established. */
export const RECONNECTED = 'reconnected' satisfies EventName;
export const DISCONNECTED = 'disconnected' satisfies EventName;

/** Names the page makes up itself; the stream never carries them. */
export const LOCAL_EVENTS: readonly EventName[] = [RECONNECTED, DISCONNECTED];

export const BACKEND_EVENTS = [
  'queue_update',
  'generation_complete',
  'generation_failed',
  'analysis_complete',
  'toast',
  'brand_anchors_updated',
  'folders_updated',
  'upscale:update',
  'upscale:complete',
  'upscale:error',
  'image-store:progress',
  'model-pull-progress',
  'app:before-close',
  'app:close-response',
  'queue:progress',
  'library-import:progress',
] as const satisfies readonly Exclude<EventName, 'reconnected' | 'disconnected'>[];
