import { useEffect } from 'react';
import { Button } from 'react-bootstrap';
import { useFormContext } from 'react-hook-form';
import { useNavigate } from 'react-router';
import { ListModelsForTask } from '../../../api/commands.gen';
import { queryKeys } from '../../../api/queryKeys';
import { useT } from '../../../i18n';
import { fetchCapabilities } from '../../../shell/connection';
import { type ConfigForm, findModel } from '../configForm';
import { ConfigPageShell, SettingsCard } from '../ConfigPageShell';
import { ModelSelect } from '../fields';
import { type ConfigPage, useConfigPage } from '../useConfigPage';
import { MainServerFields, RecommendedModelCard, useRecommended } from './parts';
import { useModelList } from './useModelList';

const listTranslationModels = (signal?: AbortSignal) => ListModelsForTask('translation', '', '', signal ? { signal } : {});

function TranslationForm({ adopt }: { adopt: ConfigPage['adopt'] }) {
  const t = useT();
  const { getValues } = useFormContext<ConfigForm>();
  const { models, setModels } = useModelList(queryKeys.taskModels('translation'), listTranslationModels);
  const recommended = useRecommended('translation', 'translategemma:4b');

  useEffect(() => {
    const configured = getValues('translation_model');
    const match = findModel(models, configured);
    if (match && match !== configured) adopt('translation_model', match);
    if (models.length > 0) void fetchCapabilities(models);
  }, [models, adopt, getValues]);

  const reloadList = async () => {
    try {
      setModels((await listTranslationModels()) ?? []);
    } catch (reason) {
      console.error('could not list the translation models:', reason);
    }
  };

  return (
    <SettingsCard title={t('connectionAndModels')}>
      <ModelSelect
        name="translation_model"
        label={t('translationModelLabel')}
        models={models}
        hint={t('translationModelHint')}
        size="lg"
      />
      {recommended && (
        <div className="settings-recommended-one mb-4">
          <RecommendedModelCard
            model={recommended}
            label={t('translationModelLabelSuggestion')}
            icon="bi-translate"
            models={models}
            onDownloaded={() => void reloadList()}
          />
        </div>
      )}
      <MainServerFields onModels={setModels} relist={() => listTranslationModels()} />
    </SettingsCard>
  );
}

/** "/settings/translation": the translation model and the main server it runs on. */
export function TranslationPage() {
  const t = useT();
  const navigate = useNavigate();
  const page = useConfigPage();
  return (
    <ConfigPageShell
      page={page}
      title={t('translationSettingsLabel')}
      lead={t('translationPageDesc')}
      extraButtons={
        <Button variant="outline-secondary" onClick={() => navigate(-1)}>
          {t('backToDashboard')}
        </Button>
      }
    >
      <TranslationForm adopt={page.adopt} />
    </ConfigPageShell>
  );
}
