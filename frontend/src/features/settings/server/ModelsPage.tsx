import { useQueryClient } from '@tanstack/react-query';
import { useEffect } from 'react';
import { Col, Form, Row } from 'react-bootstrap';
import { useFormContext, useWatch } from 'react-hook-form';
import { ListModels } from '../../../api/commands.gen';
import { queryKeys } from '../../../api/queryKeys';
import { useT } from '../../../i18n';
import { fetchCapabilities } from '../../../shell/connection';
import type { ConfigForm } from '../configForm';
import { ConfigPageShell, SettingsCard } from '../ConfigPageShell';
import { ModelSelect } from '../fields';
import { useConfigPage } from '../useConfigPage';
import { OllamaImagesNotice } from './OllamaImagesNotice';
import { MainServerFields, RecommendedModelCard, useRecommended } from './parts';
import { useModelList } from './useModelList';

/** One checkbox per listed model: the models the Studio offers. */
function ModelChoice({ models }: { models: readonly string[] }) {
  const t = useT();
  const { control, setValue } = useFormContext<ConfigForm>();
  const enabled = useWatch({ control, name: 'enabled_models' }) ?? [];
  const toggle = (model: string, on: boolean) => {
    const next = on ? [...enabled.filter((m) => m !== model), model] : enabled.filter((m) => m !== model);
    setValue('enabled_models', next, { shouldDirty: true });
  };
  return (
    <fieldset className="mb-3">
      <legend className="h6">{t('modelSelection')}</legend>
      <p className="small text-body-secondary">{t('modelSelectionHint')}</p>
      {models.length === 0 ? (
        <p className="small fst-italic">{t('noModelsFound')}</p>
      ) : (
        <div className="settings-model-checks">
          {models.map((m, i) => (
            <Form.Check
              key={m}
              id={`model-choice-${i}`}
              label={m}
              checked={enabled.includes(m)}
              onChange={(e) => toggle(m, e.target.checked)}
            />
          ))}
        </div>
      )}
    </fieldset>
  );
}

function ModelsForm() {
  const t = useT();
  const queryClient = useQueryClient();
  const { models, setModels } = useModelList(queryKeys.modelList, (signal) => ListModels({ signal }));
  const analysis = useRecommended('analysis', 'qwen3-vl:4b');
  const improvement = useRecommended('improvement', 'gnokit/improve-prompt');
  const translation = useRecommended('translation', 'translategemma:4b');

  useEffect(() => {
    if (models.length > 0) void fetchCapabilities(models);
  }, [models]);

  const reloadList = () => {
    setModels(null);
    void queryClient.invalidateQueries({ queryKey: queryKeys.models });
  };

  return (
    <>
      <OllamaImagesNotice />
      <SettingsCard title={t('connectionSettings')}>
        <MainServerFields onModels={setModels} />
        <hr />
        <ModelChoice models={models} />
        <Row>
          <Col md={6}>
            <ModelSelect name="selected_model" label={t('defaultModel')} models={models} />
          </Col>
          <Col md={6}>
            <ModelSelect name="optimization_model" label={t('optimizationModel')} models={models} />
          </Col>
        </Row>
      </SettingsCard>
      {analysis && improvement && translation && (
        <SettingsCard title={t('recommendedModels')}>
          <p className="small text-body-secondary">{t('recommendedModelsHint')}</p>
          <Row className="g-3">
            {(
              [
                [analysis, 'imageAnalysisModel', 'bi-eye'],
                [improvement, 'promptImprovementSettingsLabel', 'bi-magic'],
                [translation, 'translationSettingsLabel', 'bi-translate'],
              ] as const
            ).map(([model, label, icon]) => (
              <Col md={4} key={label}>
                <RecommendedModelCard model={model} label={t(label)} icon={icon} models={models} onDownloaded={reloadList} />
              </Col>
            ))}
          </Row>
        </SettingsCard>
      )}
    </>
  );
}

/** "/settings/ollama": the main server, the models the Studio offers, and the recommended models. */
export function ModelsPage() {
  const t = useT();
  const page = useConfigPage();
  return (
    <ConfigPageShell page={page} title={t('ollamaSettingsLabel')}>
      <ModelsForm />
    </ConfigPageShell>
  );
}
