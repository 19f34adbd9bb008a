import { ComingSoon } from '../../components/ComingSoon';
import { useT } from '../../i18n';
import { LiveEvents } from './LiveEvents';

export function Studio() {
  const t = useT();
  return (
    <ComingSoon title={t('appName')} icon="bi-magic" backToStudio={false}>
      <p>{t('appDescription')}</p>
      <LiveEvents />
    </ComingSoon>
  );
}
