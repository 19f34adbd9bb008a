import { useState } from 'react';
import { useFormContext } from 'react-hook-form';
import { CheckUpscaleServer } from '../../../api/commands.gen';
import { useT } from '../../../i18n';
import { errorMessage } from '../../../shell/errors';
import { notify } from '../../../shell/notices';
import type { ConfigForm } from '../configForm';
import { ConfigPageShell, SettingsCard } from '../ConfigPageShell';
import { ModelSelect } from '../fields';
import { useConfigPage } from '../useConfigPage';
import { EnableSwitch, ServerUrlField, useSavedFlag, useText } from './parts';
import { useChecker } from './useChecker';
import { useSilentCheck } from './useSilentCheck';

function UpscaleForm() {
  const t = useT();
  const { trigger, getValues, setValue } = useFormContext<ConfigForm>();
  const url = useText('upscale_url');
  const wasOn = useSavedFlag('enable_upscale');
  const [models, setModels] = useState<string[]>([]);
  const { checking, verified, run } = useChecker();

  const check = (silent: boolean) =>
    void run(async (isLive) => {
      if (url.trim() === '') {
        if (!silent) notify(t('enterUpscaleUrl'), 'error');
        return false;
      }
      if (!(await trigger('upscale_url'))) return false;
      let problem: string;
      try {
        const answer = await CheckUpscaleServer(url.trim());
        if (!isLive()) return false;
        if (answer?.status === 'ok') {
          const found = (answer.models ?? []).filter((m) => typeof m === 'string');
          setModels(found);
          const current = getValues('upscale_model');
          const first = found[0];
          if (first !== undefined && (!current || !found.includes(current))) {
            setValue('upscale_model', first, { shouldDirty: true });
          }
          if (!silent) notify(t('connectedToUpscale'), 'success');
          return true;
        }
        problem = answer?.error || 'unknown';
      } catch (reason) {
        problem = errorMessage(reason);
      }
      if (isLive() && !silent) notify(`${t('upscaleConnectionFailed')}: ${problem}`, 'error');
      return false;
    });
  useSilentCheck(url, check);

  return (
    <SettingsCard>
      <EnableSwitch name="enable_upscale" label={t('enable')} locked={!verified && !wasOn} />
      <ServerUrlField
        name="upscale_url"
        label={t('serviceUrl')}
        placeholder="http://127.0.0.1:8089/api/v1"
        hint={t('upscaleServiceUrlHint')}
        checking={checking}
        onCheck={() => check(false)}
      />
      <ModelSelect name="upscale_model" label={t('upscaleModel')} models={models} hint={t('upscaleModelHint')} />
    </SettingsCard>
  );
}

/** "/settings/upscale": the upscale service and its model. */
export function UpscalePage() {
  const t = useT();
  const page = useConfigPage();
  return (
    <ConfigPageShell page={page} title={t('upscaleSettingsLabel')} lead={t('upscalePageDesc')}>
      <UpscaleForm />
    </ConfigPageShell>
  );
}
