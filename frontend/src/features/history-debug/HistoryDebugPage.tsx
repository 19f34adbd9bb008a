import { ComingSoon } from '../../components/ComingSoon';
import { useT } from '../../i18n';

export function HistoryDebugPage() {
  const t = useT();
  return <ComingSoon title={t('historyDebugTitle')} icon="bi-bug" />;
}
