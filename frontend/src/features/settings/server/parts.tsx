// Pieces the server pages share: the address field with its check button, the
// key field, the enable switch that waits for a verified connection, and the
// recommended-model card.
import { useQuery } from '@tanstack/react-query';
import { Button, Card, Form, ProgressBar, Spinner } from 'react-bootstrap';
import { useFormContext, useFormState, useWatch } from 'react-hook-form';
import { CheckOllamaConnectionWithParams, GetRecommendedModels } from '../../../api/commands.gen';
import { queryKeys } from '../../../api/queryKeys';
import { type MessageKey, useT } from '../../../i18n';
import { pullModel, useDownloads } from '../../../shell/downloads';
import { errorMessage } from '../../../shell/errors';
import { notify } from '../../../shell/notices';
import type { ConfigForm } from '../configForm';
import { findModel } from '../configForm';
import { TextField, urlRules } from '../fields';
import { useChecker } from './useChecker';

/** A button that shows a spinner instead of its icon, and is disabled, while its work runs. */
export function BusyButton({ busy, icon, label, disabled, onClick }: { busy: boolean; icon: string; label: string; disabled?: boolean; onClick: () => void }) {
  return (
    <Button variant="outline-primary" className="text-nowrap" disabled={busy || disabled} onClick={onClick}>
      {busy ? <Spinner size="sm" animation="border" className="me-2" aria-hidden="true" /> : <i className={`bi ${icon} me-2`} aria-hidden="true" />}
      {label}
    </Button>
  );
}

export function CheckButton({ checking, disabled, onClick }: { checking: boolean; disabled?: boolean; onClick: () => void }) {
  const t = useT();
  return <BusyButton busy={checking} icon="bi-plug" label={t('checkConnection')} disabled={disabled} onClick={onClick} />;
}

type UrlName = 'ollama_url' | 'image_api_url' | 'upscale_url' | 'analysis_url' | 'optimization_url';
type KeyName = 'api_key' | 'image_api_key' | 'analysis_api_key' | 'optimization_api_key';

interface ServerUrlProps {
  name: UrlName;
  label: string;
  placeholder: string;
  hint?: string;
  /** The message of an empty field, when the address is required. */
  required?: MessageKey;
  checking: boolean;
  /** Besides while checking. */
  checkDisabled?: boolean;
  onCheck: () => void;
}

/** A server address with its "Check Connection" button. */
export function ServerUrlField({ name, label, placeholder, hint, required, checking, checkDisabled, onCheck }: ServerUrlProps) {
  return (
    <TextField
      name={name}
      type="url"
      label={label}
      placeholder={placeholder}
      hint={hint}
      rules={urlRules(required)}
      append={<CheckButton checking={checking} disabled={checkDisabled} onClick={onCheck} />}
    />
  );
}

interface MainServerProps {
  /** Receives the models a successful check found. */
  onModels: (models: string[]) => void;
  /** Lists the page's models after the check, instead of taking the check's own list. */
  relist?: () => Promise<string[]>;
}

/** The main server's address, key and check, as the models and translation pages show them. */
export function MainServerFields({ onModels, relist }: MainServerProps) {
  const t = useT();
  const { trigger } = useFormContext<ConfigForm>();
  const url = useText('ollama_url');
  const key = useText('api_key');
  const { checking, run } = useChecker();
  const check = () =>
    run(async (isLive) => {
      if (!(await trigger('ollama_url'))) return false;
      try {
        const found = await CheckOllamaConnectionWithParams(url.trim(), key);
        const models = relist ? await relist() : (found ?? []);
        if (!isLive()) return false;
        onModels(models);
        notify(t('connectionCheckSuccess'), 'success');
        return true;
      } catch (reason) {
        if (isLive()) notify(`${t('connectionCheckFailed')}: ${errorMessage(reason)}`, 'error');
        return false;
      }
    });
  return (
    <>
      <ServerUrlField
        name="ollama_url"
        label={t('ollamaUrlLabel')}
        placeholder="http://127.0.0.1:11434"
        required="urlRequired"
        checking={checking}
        checkDisabled={url.trim() === ''}
        onCheck={() => void check()}
      />
      <KeyField name="api_key" />
    </>
  );
}

/** A key field: a stored key shows as the backend's mask. */
export function KeyField({ name }: { name: KeyName }) {
  const t = useT();
  return <TextField name={name} type="password" label={t('apiKeyLabel')} placeholder={t('apiKeyPlaceholder')} />;
}

type Flag = 'enable_image_api' | 'enable_upscale' | 'enable_analysis' | 'enable_optimization';

/** A switch that may only be turned on once the connection was verified. */
export function EnableSwitch({ name, label, locked }: { name: Flag; label: string; locked: boolean }) {
  const t = useT();
  const { register } = useFormContext<ConfigForm>();
  const id = `settings-${name}`;
  return (
    <Form.Group className="mb-3">
      <Form.Check type="switch" id={id} label={label} disabled={locked} {...register(name)} />
      {locked && (
        <Form.Text className="d-block text-warning-emphasis">
          <i className="bi bi-exclamation-triangle me-1" aria-hidden="true" />
          {t('verifyConnectionToEnable')}
        </Form.Text>
      )}
    </Form.Group>
  );
}

/** Whether a flag is on in the saved copy: such a switch stays usable without a check. */
export function useSavedFlag(name: Flag): boolean {
  const { defaultValues } = useFormState<ConfigForm>();
  return defaultValues?.[name] === true;
}

/** The current text of a field of the working copy. */
export function useText(name: UrlName | KeyName): string {
  const { control } = useFormContext<ConfigForm>();
  return String(useWatch({ control, name }) ?? '');
}

/** The recommended model of a task once the table has loaded (the fallback when it names none). */
export function useRecommended(task: string, fallback: string): string | undefined {
  const { data, isPending } = useQuery({
    queryKey: queryKeys.recommendedModels,
    queryFn: ({ signal }) => GetRecommendedModels({ signal }),
  });
  if (isPending) return undefined;
  return data?.[task] || fallback;
}

interface CardProps {
  model: string;
  label: string;
  icon: string;
  /** The page's model list: the model counts as installed when it is in it. */
  models: readonly string[];
  /** Reloads the page's list once a download ended. */
  onDownloaded: () => void;
}

export function RecommendedModelCard({ model, label, icon, models, onDownloaded }: CardProps) {
  const t = useT();
  const state = useDownloads((s) => s.downloads[model]);
  const installed = findModel(models, model) !== undefined || state?.status === 'success';
  const failed = !installed && !state?.pulling && !!state?.error;
  const download = async () => {
    await pullModel(model);
    onDownloaded();
  };
  const border = installed ? 'success' : failed ? 'danger' : undefined;
  return (
    <Card border={border} className="settings-recommended h-100" data-testid={`recommended-${model}`}>
      <Card.Body className="d-flex flex-column gap-2">
        <div className="d-flex align-items-center gap-2">
          <i className={`bi ${icon} fs-4 text-primary`} aria-hidden="true" />
          <div className="min-w-0">
            <div className="small text-body-secondary">{label}</div>
            <div className="fw-semibold text-break">{model}</div>
          </div>
        </div>
        {installed ? (
          <span className="text-success fw-semibold">
            <i className="bi bi-check-circle-fill me-1" aria-hidden="true" />
            {t('modelInstalled')}
          </span>
        ) : state?.pulling ? (
          <div role="status" aria-live="polite">
            <div className="d-flex justify-content-between small">
              <span className="text-truncate">{state.status && state.status !== 'starting' ? state.status : t('modelPulling')}</span>
              <span>{Math.round(state.percent)}%</span>
            </div>
            <ProgressBar striped animated now={state.percent} aria-label={model} />
          </div>
        ) : failed ? (
          <>
            <div className="small text-danger text-break">{state?.error}</div>
            <Button size="sm" variant="outline-danger" className="align-self-start" onClick={() => void download()}>
              <i className="bi bi-arrow-clockwise me-1" aria-hidden="true" />
              {t('retry')}
            </Button>
          </>
        ) : (
          <Button size="sm" variant="primary" className="align-self-start" onClick={() => void download()}>
            <i className="bi bi-download me-1" aria-hidden="true" />
            {t('downloadModel')}
          </Button>
        )}
      </Card.Body>
    </Card>
  );
}
