import { useQuery, useQueryClient } from '@tanstack/react-query';
import { useState } from 'react';
import { Badge, Button, OverlayTrigger, Tooltip } from 'react-bootstrap';
import { AddBrandAnchor, DeleteBrandAnchor, GetBrandAnchors, UpdateBrandAnchor } from '../../../api/commands.gen';
import { queryKeys } from '../../../api/queryKeys';
import type { BrandAnchor } from '../../../api/types';
import { currentLocale, useT } from '../../../i18n';
import { confirmDialog } from '../../../shell/dialogs';
import { errorMessage } from '../../../shell/errors';
import { notify } from '../../../shell/notices';
import { AnchorForm, type AnchorValues } from './AnchorForm';
import { ItemActions } from './ItemActions';

/** "/settings/anchors": the brand anchors as cards, with their form. */
export function AnchorsPage() {
  const t = useT();
  const queryClient = useQueryClient();
  const { data } = useQuery({ queryKey: queryKeys.brandAnchors, queryFn: ({ signal }) => GetBrandAnchors({ signal }) });
  const [form, setForm] = useState<{ editing: BrandAnchor | null } | null>(null);
  const reload = () => queryClient.invalidateQueries({ queryKey: queryKeys.brandAnchors });
  const collator = new Intl.Collator(currentLocale());
  const anchors = [...(data ?? [])].sort((a, b) => collator.compare(a.name, b.name));

  const submit = async (values: AnchorValues): Promise<boolean> => {
    const editing = form?.editing ?? null;
    const name = values.name.trim();
    const prompt = values.prompt.trim();
    const group = values.group.trim();
    try {
      if (editing) {
        await UpdateBrandAnchor(editing.id, name, prompt, group, values.is_favorite, editing.is_enabled);
        notify(t('updated'), 'success');
      } else {
        await AddBrandAnchor(name, prompt, group, values.is_favorite, true);
        notify(t('added'), 'success');
      }
    } catch (reason) {
      notify(errorMessage(reason), 'error');
      return false;
    }
    setForm(null);
    await reload();
    return true;
  };

  const toggle = async (a: BrandAnchor) => {
    try {
      await UpdateBrandAnchor(a.id, a.name, a.prompt, a.group, a.is_favorite, !a.is_enabled);
    } catch (reason) {
      console.error('could not switch the brand anchor:', reason);
      notify(t('toggleFailed'), 'error');
    }
    await reload();
  };

  const remove = async (a: BrandAnchor) => {
    if (!(await confirmDialog(t('delete'), t('confirmDelete'), t('cancel'), t('delete'), true))) return;
    try {
      await DeleteBrandAnchor(a.id);
      notify(t('deleted'), 'success');
    } catch (reason) {
      console.error('could not delete the brand anchor:', reason);
    }
    await reload();
  };

  return (
    <>
      <div className="d-flex justify-content-between align-items-center flex-wrap gap-2 mb-4">
        <h1 className="h3 mb-0">{t('brandAnchorLabel')}</h1>
        {!form && (
          <Button onClick={() => setForm({ editing: null })}>
            <i className="bi bi-plus-lg me-2" aria-hidden="true" />
            {t('addBrandAnchor')}
          </Button>
        )}
      </div>
      {form && (
        <AnchorForm key={form.editing?.id ?? 'new'} editing={form.editing} onSubmit={submit} onCancel={() => setForm(null)} />
      )}
      <ul className="list-unstyled settings-items">
        {anchors.map((a) => (
          <li key={a.id} className={`card settings-item ${a.is_enabled ? '' : 'settings-item-off'}`} data-testid="anchor-card">
            <div className="card-body d-flex gap-3 align-items-start">
              <div className="flex-grow-1 min-w-0">
                <div className="d-flex align-items-center gap-2 flex-wrap">
                  {a.is_favorite && (
                    <OverlayTrigger overlay={<Tooltip>{t('favoriteLabel')}</Tooltip>}>
                      <i className="bi bi-star-fill text-warning" role="img" aria-label={t('favoriteLabel')} />
                    </OverlayTrigger>
                  )}
                  <h2 className="h6 mb-0 text-break">{a.name}</h2>
                  <Badge bg="secondary">{a.group || t('general')}</Badge>
                </div>
                <p className="small text-body-secondary mb-0 mt-2 text-break settings-item-text">{a.prompt}</p>
              </div>
              <ItemActions
                id={`anchor-enabled-${a.id}`}
                name={a.name}
                enabled={a.is_enabled}
                onToggle={() => void toggle(a)}
                onEdit={() => setForm({ editing: a })}
                onDelete={() => void remove(a)}
              />
            </div>
          </li>
        ))}
      </ul>
    </>
  );
}
