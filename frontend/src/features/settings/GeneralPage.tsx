import { Form } from 'react-bootstrap';
import { useFormContext } from 'react-hook-form';
import { LanguageSelect } from '../../components/LanguageSelect';
import { useT } from '../../i18n';
import { ANALYSIS_PARALLELISM_RANGE, type ConfigForm, PARALLEL_JOBS_RANGE, TIMEOUT_RANGE } from './configForm';
import { ConfigPageShell, SettingsCard } from './ConfigPageShell';
import { numberRules, SwitchField, TextField } from './fields';
import { useConfigPage } from './useConfigPage';

type NumberName = 'generation_timeout' | 'max_parallel_jobs' | 'analysis_parallelism';

/** A whole number within a range; an emptied field saves the range's fallback. */
function NumberField({ name, label, hint, range }: { name: NumberName; label: string; hint: string; range: { min: number; max: number } }) {
  return (
    <TextField
      name={name}
      type="number"
      label={label}
      hint={hint}
      rules={numberRules(range)}
      inputProps={{ min: range.min, max: range.max, step: 1 }}
      messageValues={range}
    />
  );
}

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
        <NumberField name="generation_timeout" label={t('generationTimeoutLabel')} hint={t('generationTimeoutHint')} range={TIMEOUT_RANGE} />
        <SwitchField name="enable_signing" label={t('enableSigningLabel')} hint={t('enableSigningHint')} />
        <SwitchField name="embed_settings_text" label={t('embedSettingsTextLabel')} hint={t('embedSettingsTextHint')} />
      </SettingsCard>
      <SettingsCard title={t('queueParallelismLabel')}>
        <NumberField name="max_parallel_jobs" label={t('maxParallelJobsLabel')} hint={t('maxParallelJobsHint')} range={PARALLEL_JOBS_RANGE} />
        <NumberField name="analysis_parallelism" label={t('analysisParallelismLabel')} hint={t('analysisParallelismHint')} range={ANALYSIS_PARALLELISM_RANGE} />
        <SwitchField name="optimize_queue" label={t('optimizeQueueLabel')} hint={t('optimizeQueueHint')} />
      </SettingsCard>
    </ConfigPageShell>
  );
}
