// Answers the backend's "app:before-close": the window was asked to close while
// jobs are outstanding, and the backend waits for CloseResponse with the event's id.
import { subscribe } from '../api/bridge';
import { CloseResponse } from '../api/commands.gen';
import type { EventPayloads } from '../api/events';
import { t } from '../i18n';
import { askDialog } from './dialogs';
import { errorMessage } from './errors';
import { notify } from './notices';

export async function answerBeforeClose(payload: EventPayloads['app:before-close'] | null): Promise<void> {
  const id = typeof payload?.id === 'string' ? payload.id : '';
  if (id === '') {
    notify(t('confirmCloseNoId'), 'error');
    return;
  }
  const choice = await askDialog(t('confirmCloseTitle'), t('confirmCloseMessage', { count: payload?.count ?? 0 }), [
    { id: 'discard', label: t('confirmCloseDiscard'), variant: 'danger' },
    { id: 'keep', label: t('confirmCloseKeep'), variant: 'primary' },
  ]);
  // Closed without a choice: the window stays open and the next close asks again.
  if (choice === null) return;
  const keep = choice === 'keep';
  try {
    await CloseResponse(id, keep);
    notify(keep ? t('confirmCloseKeepToast') : t('confirmCloseDiscardToast'), 'info');
  } catch (reason) {
    notify(`${t('confirmCloseSendError')}: ${errorMessage(reason)}`, 'error');
  }
}

/** Listens for close requests; returns the unsubscribe function. */
export function startCloseProtocol(): () => void {
  return subscribe('app:before-close', (payload) => void answerBeforeClose(payload));
}
