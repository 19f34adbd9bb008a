import { Form } from 'react-bootstrap';
import { useFormContext } from 'react-hook-form';
import { LanguageSelect } from '../../components/LanguageSelect';
import { useT } from '../../i18n';
import { ANALYSIS_PARALLELISM_RANGE, type ConfigForm, PARALLEL_JOBS_RANGE, TIMEOUT_RANGE } from './configForm';
import { ConfigPageShell, SettingsCard } from './ConfigPageShell';
import { numberRules, SwitchField, TextField } from './fields';
import { useConfigPage } from './useConfigPage';

const range = (r: { min: number; max: number }) => ({ min: r.min, max: r.max, step: 1 });

function OutputFormat() {
  const t = useT();
  const { register } = useFormContext<ConfigForm>();
  return (
    <Form.Group className="mb-3" controlId="settings-image_output_format">
      <Form.Label>{t('imageOutputFormatLabel')}</Form.Label>
      <Form.Select {...register('image_output_format')}>
        <option value="png">PNG</option>
        <option value="webp">WebP</option>
      </Form.Select>
      <Form.Text>{t('imageOutputFormatHint')}</Form.Text>
    </Form.Group>
  );
}

/** "/settings/general": language, image output and the queue. */
export function GeneralPage() {
  const t = useT();
  const page = useConfigPage();
  return (
    <ConfigPageShell page={page} title={t('generalSettingsLabel')}>
      <SettingsCard title={t('languageLabel')}>
        <LanguageSelect />
      </SettingsCard>
      <SettingsCard title={t('imageSettingsLabel')}>
        <OutputFormat />
        <TextField
          name="generation_timeout"
          type="number"
          label={t('generationTimeoutLabel')}
          hint={t('generationTimeoutHint')}
          rules={numberRules(TIMEOUT_RANGE)}
          inputProps={range(TIMEOUT_RANGE)}
          messageValues={TIMEOUT_RANGE}
        />
        <SwitchField name="enable_signing" label={t('enableSigningLabel')} hint={t('enableSigningHint')} />
      </SettingsCard>
      <SettingsCard title={t('queueParallelismLabel')}>
        <TextField
          name="max_parallel_jobs"
          type="number"
          label={t('maxParallelJobsLabel')}
          hint={t('maxParallelJobsHint')}
          rules={numberRules(PARALLEL_JOBS_RANGE)}
          inputProps={range(PARALLEL_JOBS_RANGE)}
          messageValues={PARALLEL_JOBS_RANGE}
        />
        <TextField
          name="analysis_parallelism"
          type="number"
          label={t('analysisParallelismLabel')}
          hint={t('analysisParallelismHint')}
          rules={numberRules(ANALYSIS_PARALLELISM_RANGE)}
          inputProps={range(ANALYSIS_PARALLELISM_RANGE)}
          messageValues={ANALYSIS_PARALLELISM_RANGE}
        />
        <SwitchField name="optimize_queue" label={t('optimizeQueueLabel')} hint={t('optimizeQueueHint')} />
      </SettingsCard>
    </ConfigPageShell>
  );
}
