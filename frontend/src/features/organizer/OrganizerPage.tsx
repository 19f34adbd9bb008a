import { ComingSoon } from '../../components/ComingSoon';
import { useT } from '../../i18n';

export function OrganizerPage() {
  const t = useT();
  return <ComingSoon title={t('organizer')} icon="bi-grid-3x3-gap" />;
}
