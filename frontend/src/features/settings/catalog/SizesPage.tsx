import { useQuery, useQueryClient } from '@tanstack/react-query';
import { useState } from 'react';
import { Button } from 'react-bootstrap';
import { AddImageSize, DeleteImageSize, GetImageSizes, UpdateImageSize } from '../../../api/commands.gen';
import { queryKeys } from '../../../api/queryKeys';
import type { ImageSize } from '../../../api/types';
import { useT } from '../../../i18n';
import { confirmDialog } from '../../../shell/dialogs';
import { errorMessage } from '../../../shell/errors';
import { notify } from '../../../shell/notices';
import { ItemActions } from './ItemActions';
import { SizeForm } from './SizeForm';
import { isDefaultSizeName, shapeGlyph, sortSizes } from './sizeRules';

/** "/settings/sizes": the size presets as cards, with their form. */
export function SizesPage() {
  const t = useT();
  const queryClient = useQueryClient();
  const { data } = useQuery({ queryKey: queryKeys.imageSizes, queryFn: ({ signal }) => GetImageSizes({ signal }) });
  const [form, setForm] = useState<{ editing: ImageSize | null } | null>(null);
  const reload = () => queryClient.invalidateQueries({ queryKey: queryKeys.imageSizes });
  const sizes = sortSizes(data ?? []);
  // Default preset names are message keys; names the user gave show as they are.
  const nameOf = (s: ImageSize) => (isDefaultSizeName(s.name) ? t(s.name) : s.name);

  const submit = async (v: { name: string; width: number; height: number }): Promise<boolean> => {
    const editing = form?.editing ?? null;
    try {
      if (editing) {
        await UpdateImageSize(editing.id, v.name, v.width, v.height, editing.is_enabled !== false);
        notify(t('updated'), 'success');
      } else {
        await AddImageSize(v.name, v.width, v.height, true);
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

  const toggle = async (s: ImageSize) => {
    try {
      await UpdateImageSize(s.id, s.name, s.width, s.height, s.is_enabled === false);
    } catch (reason) {
      console.error('could not switch the image size:', reason);
      notify(t('error'), 'error');
    }
    await reload();
  };

  const remove = async (s: ImageSize) => {
    if (!(await confirmDialog(t('delete'), t('confirmDelete'), t('cancel'), t('delete'), true))) return;
    try {
      await DeleteImageSize(s.id);
      notify(t('deleted'), 'success');
    } catch (reason) {
      notify(errorMessage(reason), 'error');
    }
    await reload();
  };

  return (
    <>
      <div className="d-flex justify-content-between align-items-center flex-wrap gap-2 mb-4">
        <h1 className="h3 mb-0">{t('imageSizeLabel')}</h1>
        {!form && (
          <Button onClick={() => setForm({ editing: null })}>
            <i className="bi bi-plus-lg me-2" aria-hidden="true" />
            {t('addSize')}
          </Button>
        )}
      </div>
      {form && <SizeForm key={form.editing?.id ?? 'new'} editing={form.editing} onSubmit={submit} onCancel={() => setForm(null)} />}
      <ul className="list-unstyled settings-items settings-size-grid">
        {sizes.map((s) => {
          const enabled = s.is_enabled !== false;
          return (
            <li key={s.id} className={`card settings-item ${enabled ? '' : 'settings-item-off'}`} data-testid="size-card">
              <div className="card-body d-flex gap-3 align-items-center">
                <span className="settings-glyph" aria-hidden="true">
                  {shapeGlyph(s.width, s.height)}
                </span>
                <div className="flex-grow-1 min-w-0">
                  <h2 className="h6 mb-0 text-break">{nameOf(s)}</h2>
                  <div className="small text-body-secondary">
                    {s.width} x {s.height}
                  </div>
                </div>
                <ItemActions
                  id={`size-enabled-${s.id}`}
                  name={nameOf(s)}
                  enabled={enabled}
                  onToggle={() => void toggle(s)}
                  onEdit={() => setForm({ editing: s })}
                  onDelete={() => void remove(s)}
                />
              </div>
            </li>
          );
        })}
      </ul>
    </>
  );
}
