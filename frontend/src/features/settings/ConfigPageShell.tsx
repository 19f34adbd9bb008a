// What every configuration page shares: the loading spinner, the form context,
// the guard, and the save button row.
import type { FormEvent, ReactNode } from 'react';
import { useState } from 'react';
import { Button, Spinner } from 'react-bootstrap';
import { FormProvider } from 'react-hook-form';
import { useT } from '../../i18n';
import { UnsavedChangesGuard } from './frame/UnsavedChangesGuard';
import type { ConfigPage } from './useConfigPage';

interface Props {
  page: ConfigPage;
  title: string;
  lead?: string;
  /** Buttons drawn before "Save". */
  extraButtons?: ReactNode;
  children: ReactNode;
}

export function ConfigPageShell({ page, title, lead, extraButtons, children }: Props) {
  const t = useT();
  const [saving, setSaving] = useState(false);
  const submit = async (e: FormEvent) => {
    e.preventDefault();
    setSaving(true);
    await page.save().finally(() => setSaving(false));
  };
  return (
    <>
      <h1 className={`h3 ${lead ? 'mb-2' : 'mb-4'}`}>{title}</h1>
      {lead && <p className="text-body-secondary mb-4">{lead}</p>}
      {!page.loaded ? (
        <div className="d-flex justify-content-center p-5">
          <Spinner animation="border" role="status">
            <span className="visually-hidden">{t('loading')}</span>
          </Spinner>
        </div>
      ) : (
        <FormProvider {...page.form}>
          <form onSubmit={(e) => void submit(e)} noValidate>
            {children}
            <div className="d-flex justify-content-end gap-2 mt-3 settings-actions">
              {extraButtons}
              <Button type="submit" variant="primary" disabled={saving}>
                {saving && <Spinner size="sm" animation="border" className="me-2" aria-hidden="true" />}
                {t('save')}
              </Button>
            </div>
          </form>
        </FormProvider>
      )}
      <UnsavedChangesGuard dirty={page.dirty} save={page.save} />
    </>
  );
}

/** A titled card of a settings page. */
export function SettingsCard({ title, children, className = '' }: { title?: string; children: ReactNode; className?: string }) {
  return (
    <section className={`card settings-card mb-4 ${className}`}>
      <div className="card-body">
        {title && <h2 className="h5 card-title mb-3">{title}</h2>}
        {children}
      </div>
    </section>
  );
}
