// The working and the saved copy of the configuration for one settings page,
// with the page's save. Keys come back from the backend masked, so after every
// save the form is filled from a fresh GetConfig: a key typed in clear never
// stays in the page once it has been sent.
import { useQueryClient } from '@tanstack/react-query';
import { useCallback, useEffect, useState } from 'react';
import { useForm, useWatch } from 'react-hook-form';
import { GetConfig, SaveConfig } from '../../api/commands.gen';
import { queryKeys } from '../../api/queryKeys';
import { t } from '../../i18n';
import { useAppInfo } from '../../shell/appInfo';
import { checkConnection } from '../../shell/connection';
import { errorMessage } from '../../shell/errors';
import { notify } from '../../shell/notices';
import { type ConfigForm, isDirty, SECRET_FIELDS, SECRET_MASK, toAppConfig, toForm } from './configForm';

export function useConfigPage() {
  const queryClient = useQueryClient();
  const form = useForm<ConfigForm>({ defaultValues: toForm({}) });
  const [saved, setSaved] = useState<ConfigForm | null>(null);
  const working = useWatch({ control: form.control }) as ConfigForm;

  const fetchConfig = useCallback(
    () => queryClient.fetchQuery({ queryKey: queryKeys.config, queryFn: ({ signal }) => GetConfig({ signal }), staleTime: 0 }),
    [queryClient],
  );

  useEffect(() => {
    let live = true;
    fetchConfig()
      .catch((reason: unknown) => {
        console.error('could not load the configuration:', reason);
        return {};
      })
      .then((config) => {
        if (!live) return;
        const values = toForm(config);
        form.reset(values);
        setSaved(values);
      });
    return () => {
      live = false;
    };
  }, [fetchConfig, form]);

  const dirty = saved !== null && isDirty(saved, { ...saved, ...working });

  /** Validates, sends the whole working copy, and reports; true on success. */
  const save = useCallback(async (): Promise<boolean> => {
    if (!(await form.trigger())) return false;
    const values = form.getValues();
    let failure: unknown = null;
    try {
      await SaveConfig(toAppConfig(values));
    } catch (reason) {
      failure = reason;
    }
    // Whatever the outcome, the backend may hold new values now (a failed key
    // store or file write still changes the settings in force).
    void queryClient.invalidateQueries({ queryKey: queryKeys.models });
    let reloaded: ConfigForm | null = null;
    try {
      reloaded = toForm(await fetchConfig());
      useAppInfo.setState({ ollamaUrl: reloaded.ollama_url });
    } catch (reason) {
      console.error('could not reload the configuration:', reason);
    }
    if (failure !== null) {
      notify(`${t('saveFailed')} ${errorMessage(failure)}`, 'error');
      if (reloaded) setSaved(reloaded);
      return false;
    }
    notify(t('configSaved'), 'success');
    const next = reloaded ?? maskKeys(values);
    form.reset(next);
    setSaved(next);
    void checkConnection();
    return true;
  }, [fetchConfig, form, queryClient]);

  /**
   * Puts a value into both copies: for corrections the page makes by itself
   * (a configured model written as the list names it), which are no edit.
   */
  const adopt = useCallback(
    (field: keyof ConfigForm, value: string) => {
      form.resetField(field, { defaultValue: value });
      setSaved((s) => (s ? { ...s, [field]: value } : s));
    },
    [form],
  );

  return { form, loaded: saved !== null, dirty, save, adopt };
}

function maskKeys(values: ConfigForm): ConfigForm {
  const out = { ...values };
  for (const field of SECRET_FIELDS) if (out[field]) out[field] = SECRET_MASK;
  return out;
}

export type ConfigPage = ReturnType<typeof useConfigPage>;
