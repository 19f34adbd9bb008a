// The image analysis and the prompt improvement pages: a server of their own
// (or the main one), its check, and the task's model.
import { useEffect } from 'react';
import { useFormContext } from 'react-hook-form';
import { CheckOllamaConnectionWithParams, ListModelsForTask } from '../../../api/commands.gen';
import { queryKeys } from '../../../api/queryKeys';
import { type MessageKey, useT } from '../../../i18n';
import { errorMessage } from '../../../shell/errors';
import { notify } from '../../../shell/notices';
import { type ConfigForm, findModel } from '../configForm';
import { ConfigPageShell, SettingsCard } from '../ConfigPageShell';
import { ModelSelect } from '../fields';
import { useConfigPage } from '../useConfigPage';
import { EnableSwitch, KeyField, RecommendedModelCard, ServerUrlField, useRecommended, useText } from './parts';
import { useChecker } from './useChecker';
import { useModelList } from './useModelList';
import { useSilentCheck } from './useSilentCheck';

export interface TaskPageSetup {
  task: 'analysis' | 'optimization';
  /** Key of the recommended-model table, and its fallback. */
  recommendedKey: string;
  recommendedFallback: string;
  fields: {
    enabled: 'enable_analysis' | 'enable_optimization';
    url: 'analysis_url' | 'optimization_url';
    key: 'analysis_api_key' | 'optimization_api_key';
    model: 'image_analysis_model' | 'optimization_model';
  };
  texts: {
    title: MessageKey;
    lead: MessageKey;
    reachable: MessageKey;
    failed: MessageKey;
    modelLabel: MessageKey;
    modelHint: MessageKey;
  };
  icon: string;
}

export const ANALYSIS_PAGE: TaskPageSetup = {
  task: 'analysis',
  recommendedKey: 'analysis',
  recommendedFallback: 'qwen3-vl:4b',
  fields: { enabled: 'enable_analysis', url: 'analysis_url', key: 'analysis_api_key', model: 'image_analysis_model' },
  texts: {
    title: 'imageAnalysisSettingsLabel',
    lead: 'imageAnalysisPageDesc',
    reachable: 'analysisServerReachable',
    failed: 'analysisConnectionFailed',
    modelLabel: 'imageAnalysisModel',
    modelHint: 'imageAnalysisModelHint',
  },
  icon: 'bi-eye',
};

export const OPTIMIZATION_PAGE: TaskPageSetup = {
  task: 'optimization',
  recommendedKey: 'improvement',
  recommendedFallback: 'gnokit/improve-prompt',
  fields: { enabled: 'enable_optimization', url: 'optimization_url', key: 'optimization_api_key', model: 'optimization_model' },
  texts: {
    title: 'promptImprovementSettingsLabel',
    lead: 'promptImprovementPageDesc',
    reachable: 'optimizationServerReachable',
    failed: 'optimizationConnectionFailed',
    modelLabel: 'optimizationModel',
    modelHint: 'promptRefinementModelHint',
  },
  icon: 'bi-magic',
};

function TaskServerForm({ setup, adopt }: { setup: TaskPageSetup; adopt: (field: keyof ConfigForm, value: string) => void }) {
  const t = useT();
  const { fields, texts, task } = setup;
  const { trigger, getValues, watch } = useFormContext<ConfigForm>();
  const url = useText(fields.url);
  const key = useText(fields.key);
  const enabledNow = watch(fields.enabled) === true;
  const { models, setModels } = useModelList(queryKeys.taskModels(task), (signal) => ListModelsForTask(task, '', '', { signal }));
  const recommended = useRecommended(setup.recommendedKey, setup.recommendedFallback);
  const { checking, verified, run } = useChecker();

  // The configured model as the list names it (a name without a tag is ":latest").
  useEffect(() => {
    const configured = getValues(fields.model);
    const match = findModel(models, configured);
    if (match && match !== configured) adopt(fields.model, match);
  }, [models, adopt, fields.model, getValues]);

  const check = (silent: boolean) =>
    void run(async (isLive) => {
      if (url.trim() === '') {
        if (!silent) notify(t('urlRequired'), 'error');
        return false;
      }
      if (!(await trigger(fields.url))) return false;
      try {
        await CheckOllamaConnectionWithParams(url.trim(), key);
        const found = await ListModelsForTask(task, url.trim(), key);
        if (!isLive()) return false;
        setModels(found ?? []);
        if (!silent) notify(t(texts.reachable), 'success');
        return true;
      } catch (reason) {
        if (isLive() && !silent) notify(`${t(texts.failed)}: ${errorMessage(reason)}`, 'error');
        return false;
      }
    });
  useSilentCheck(url, check);

  const reloadList = async () => {
    try {
      setModels((await ListModelsForTask(task, url.trim(), key)) ?? []);
    } catch (reason) {
      console.error(`could not list the ${task} models:`, reason);
    }
  };

  return (
    <SettingsCard title={t('connectionAndModels')}>
      <EnableSwitch name={fields.enabled} label={t('enabled')} locked={url.trim() !== '' && !verified && !enabledNow} />
      <ServerUrlField
        name={fields.url}
        label={t('urlLabel')}
        placeholder="http://127.0.0.1:11434"
        hint={t('leaveEmptyToUnchanged')}
        checking={checking}
        onCheck={() => check(false)}
      />
      <KeyField name={fields.key} />
      <ModelSelect name={fields.model} label={t(texts.modelLabel)} models={models} hint={t(texts.modelHint)} />
      {recommended && (
        <div className="settings-recommended-one">
          <RecommendedModelCard
            model={recommended}
            label={t(texts.modelLabel)}
            icon={setup.icon}
            models={models}
            onDownloaded={() => void reloadList()}
          />
        </div>
      )}
    </SettingsCard>
  );
}

export function TaskServerPage({ setup }: { setup: TaskPageSetup }) {
  const t = useT();
  const page = useConfigPage();
  return (
    <ConfigPageShell page={page} title={t(setup.texts.title)} lead={t(setup.texts.lead)}>
      <TaskServerForm setup={setup} adopt={page.adopt} />
    </ConfigPageShell>
  );
}
