import { AddImageSize, DeleteImageSize, GetImageSizes, UpdateImageSize } from '../../../api/commands.gen';
import { queryKeys } from '../../../api/queryKeys';
import type { ImageSize } from '../../../api/types';
import { useT } from '../../../i18n';
import { errorMessage } from '../../../shell/errors';
import { notify } from '../../../shell/notices';
import { askDelete, CatalogHeader, CatalogItem } from './CatalogParts';
import { useCatalog } from './useCatalog';
import { ItemActions } from './ItemActions';
import { SizeForm } from './SizeForm';
import { isDefaultSizeName, shapeGlyph, sortSizes } from './sizeRules';

/** "/settings/sizes": the size presets as cards, with their form. */
export function SizesPage() {
  const t = useT();
  const { items, form, setForm, reload, save } = useCatalog(queryKeys.imageSizes, (signal) => GetImageSizes({ signal }));
  const sizes = sortSizes(items);
  // Default preset names are message keys; names the user gave show as they are.
  const nameOf = (s: ImageSize) => (isDefaultSizeName(s.name) ? t(s.name) : s.name);

  const submit = (v: { name: string; width: number; height: number }) =>
    save((editing) =>
      editing
        ? UpdateImageSize(editing.id, v.name, v.width, v.height, editing.is_enabled !== false)
        : AddImageSize(v.name, v.width, v.height, true),
    );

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
    if (!(await askDelete())) return;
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
      <CatalogHeader title={t('imageSizeLabel')} addLabel={t('addSize')} onAdd={form ? undefined : () => setForm({ editing: null })} />
      {form && <SizeForm key={form.editing?.id ?? 'new'} editing={form.editing} onSubmit={submit} onCancel={() => setForm(null)} />}
      <ul className="list-unstyled settings-items settings-size-grid">
        {sizes.map((s) => {
          const enabled = s.is_enabled !== false;
          return (
            <CatalogItem
              key={s.id}
              enabled={enabled}
              testId="size-card"
              align="center"
              actions={
                <ItemActions
                  id={`size-enabled-${s.id}`}
                  name={nameOf(s)}
                  enabled={enabled}
                  onToggle={() => void toggle(s)}
                  onEdit={() => setForm({ editing: s })}
                  onDelete={() => void remove(s)}
                />
              }
            >
              <span className="settings-glyph" aria-hidden="true">
                {shapeGlyph(s.width, s.height)}
              </span>
              <div className="flex-grow-1 min-w-0">
                <h2 className="h6 mb-0 text-break">{nameOf(s)}</h2>
                <div className="small text-body-secondary">
                  {s.width} x {s.height}
                </div>
              </div>
            </CatalogItem>
          );
        })}
      </ul>
    </>
  );
}
