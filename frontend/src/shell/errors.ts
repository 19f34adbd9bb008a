import { errorText, t } from '../i18n';
import { formatError, parseError } from '../lib/errors';
import { useAppInfo } from './appInfo';

/** The text a notice shows for the reason of a failed command. */
export function errorMessage(reason: unknown): string {
  const url = useAppInfo.getState().ollamaUrl || t('configuredServer');
  return formatError(parseError(reason), (code) => errorText(code, { url }));
}
