import { useState } from 'react';
import { Badge } from 'react-bootstrap';
import { useFormContext } from 'react-hook-form';
import { CheckImageAPIConnection } from '../../../api/commands.gen';
import { useT } from '../../../i18n';
import { errorMessage } from '../../../shell/errors';
import { notify } from '../../../shell/notices';
import type { ConfigForm } from '../configForm';
import { ConfigPageShell, SettingsCard } from '../ConfigPageShell';
import { SwitchField } from '../fields';
import { useConfigPage } from '../useConfigPage';
import { ImageServerKind } from './ImageServerKind';
import { EnableSwitch, KeyField, ServerUrlField, useSavedFlag, useText } from './parts';
import { useChecker } from './useChecker';
import { useSilentCheck } from './useSilentCheck';

function ImageApiForm() {
  const t = useT();
  const { trigger } = useFormContext<ConfigForm>();
  const url = useText('image_api_url');
  const key = useText('image_api_key');
  const wasOn = useSavedFlag('enable_image_api');
  const [models, setModels] = useState<string[]>([]);
  const { checking, verified, run } = useChecker();

  const check = (silent: boolean) =>
    void run(async (isLive) => {
      if (url.trim() === '') {
        if (!silent) notify(t('enterImageApiUrl'), 'error');
        return false;
      }
      if (!(await trigger('image_api_url'))) return false;
      try {
        const found = await CheckImageAPIConnection(url.trim(), key);
        if (!isLive()) return false;
        setModels(found ?? []);
        if (!silent) notify(t('connectedToImageApi'), 'success');
        return true;
      } catch (reason) {
        if (isLive() && !silent) notify(`${t('imageApiConnectionFailed')}: ${errorMessage(reason)}`, 'error');
        return false;
      }
    });
  useSilentCheck(url, check);

  return (
    <SettingsCard>
      <EnableSwitch name="enable_image_api" label={t('enable')} locked={!verified && !wasOn} />
      <ServerUrlField
        name="image_api_url"
        label={t('serviceUrl')}
        placeholder="http://127.0.0.1:1234"
        hint={t('imageApiUrlHint')}
        checking={checking}
        onCheck={() => check(false)}
      />
      <ImageServerKind url={url} apiKey={key} />
      <SwitchField name="image_api_for_all" label={t('imageApiForAll')} hint={t('imageApiForAllHint')} />
      <KeyField name="image_api_key" />
      {models.length > 0 && (
        <div className="mt-2" data-testid="image-api-models">
          <h2 className="h6">{t('imageApiModels')}</h2>
          <div className="d-flex flex-wrap gap-2 mb-2">
            {models.map((m) => (
              <Badge key={m} bg="secondary" className="fw-normal">
                {m}
              </Badge>
            ))}
          </div>
          <p className="small text-body-secondary mb-0">{t('imageApiModelsHint')}</p>
        </div>
      )}
    </SettingsCard>
  );
}

/** "/settings/image-api": the image server (stable-diffusion.cpp, WebUI-style or OpenAI-compatible). */
export function ImageApiPage() {
  const t = useT();
  const page = useConfigPage();
  return (
    <ConfigPageShell page={page} title={t('imageApiSettingsLabel')} lead={t('imageApiPageDesc')}>
      <ImageApiForm />
    </ConfigPageShell>
  );
}
