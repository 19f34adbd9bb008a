import { CardPage, type NavCard } from './frame/CardPage';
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
  return <CardPage title="settings" lead="settingsDashboardLead" cards={CARDS} />;
}
