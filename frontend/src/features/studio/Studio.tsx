import { ComingSoon } from '../../components/ComingSoon';
import { useT } from '../../i18n';
import { LiveEvents } from './LiveEvents';

export function Studio() {
  const t = useT();
  return (
    <ComingSoon title={t('appName')} lead={t('appDescription')} icon="bi-magic" backToStudio={false}>
      <LiveEvents />
    </ComingSoon>
  );
}
