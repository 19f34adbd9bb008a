import { Card } from 'react-bootstrap';
import { useParams } from 'react-router';
import { ComingSoon } from '../../components/ComingSoon';
import { LanguageSelect } from '../../components/LanguageSelect';
import { type MessageKey, useT } from '../../i18n';
import { NotFound } from '../../shell/NotFound';

const TITLES: Record<string, MessageKey> = {
  general: 'generalSettingsLabel',
  ollama: 'ollamaSettingsLabel',
  anchors: 'brandAnchorLabel',
  sizes: 'imageSizeLabel',
  data: 'dataManagement',
  upscale: 'upscaleSettingsLabel',
  'image-api': 'imageApiSettingsLabel',
  analysis: 'imageAnalysisSettingsLabel',
  optimization: 'promptImprovementSettingsLabel',
  translation: 'translationSettingsLabel',
  'server-models': 'serverModelsSettingsLabel',
};

/** The settings dashboard ("/settings") and each settings page ("/settings/<page>"). */
export function SettingsPage() {
  const t = useT();
  const { page } = useParams();
  const title = page ? TITLES[page] : undefined;
  if (page !== undefined && !title) return <NotFound />;
  return (
    <ComingSoon title={title ? t(title) : t('settings')} icon="bi-gear">
      {page === 'general' && (
        <Card className="text-start my-3">
          <Card.Body>
            <Card.Title as="h2" className="h5">
              {t('languageLabel')}
            </Card.Title>
            <LanguageSelect />
          </Card.Body>
        </Card>
      )}
    </ComingSoon>
  );
}
