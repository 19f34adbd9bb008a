import { useT } from '../../i18n';
import { CardGrid, type NavCard } from './frame/CardGrid';
import anchors from './illustrations/anchors.svg';
import data from './illustrations/data.svg';
import general from './illustrations/general.svg';
import serverModels from './illustrations/server_models.svg';
import sizes from './illustrations/sizes.svg';

const CARDS: NavCard[] = [
  { title: 'serverModelsSettingsLabel', description: 'serverModelsSettingsDesc', to: '/settings/server-models', picture: serverModels },
  { title: 'generalSettingsLabel', description: 'generalSettingsDesc', to: '/settings/general', picture: general },
  { title: 'brandAnchorLabel', description: 'brandAnchorDesc', to: '/settings/anchors', picture: anchors },
  { title: 'imageSizeLabel', description: 'imageSizeDesc', to: '/settings/sizes', picture: sizes },
  { title: 'dataManagement', description: 'dataManagementDesc', to: '/settings/data', picture: data },
];

/** "/settings": one card per settings area. */
export function Dashboard() {
  const t = useT();
  return (
    <>
      <h1 className="h3 mb-2">{t('settings')}</h1>
      <p className="lead fs-6 text-body-secondary mb-4">{t('settingsDashboardLead')}</p>
      <CardGrid cards={CARDS} />
    </>
  );
}
