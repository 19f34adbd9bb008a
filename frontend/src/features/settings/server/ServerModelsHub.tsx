import { CardPage, type NavCard } from '../frame/CardPage';
import analysis from '../illustrations/analysis.svg';
import models from '../illustrations/models.svg';
import optimization from '../illustrations/optimization.svg';
import translation from '../illustrations/translation.svg';
import upscale from '../illustrations/upscale.svg';

const CARDS: NavCard[] = [
  { title: 'ollamaSettingsLabel', description: 'ollamaSettingsDesc', to: '/settings/ollama', picture: models },
  { title: 'imageApiSettingsLabel', description: 'imageApiSettingsDesc', to: '/settings/image-api', picture: models },
  { title: 'upscaleSettingsLabel', description: 'upscaleSettingsDesc', to: '/settings/upscale', picture: upscale },
  { title: 'imageAnalysisSettingsLabel', description: 'imageAnalysisSettingsDesc', to: '/settings/analysis', picture: analysis },
  { title: 'promptImprovementSettingsLabel', description: 'promptImprovementSettingsDesc', to: '/settings/optimization', picture: optimization },
  { title: 'translationSettingsLabel', description: 'translationSettingsDesc', to: '/settings/translation', picture: translation },
];

/** "/settings/server-models": the six server and model pages. */
export function ServerModelsHub() {
  return <CardPage title="serverModelsSettingsLabel" lead="serverModelsPageDesc" cards={CARDS} />;
}
