import { Badge, OverlayTrigger, Tooltip } from 'react-bootstrap';
import { AddBrandAnchor, DeleteBrandAnchor, GetBrandAnchors, UpdateBrandAnchor } from '../../../api/commands.gen';
import { queryKeys } from '../../../api/queryKeys';
import type { BrandAnchor } from '../../../api/types';
import { currentLocale, useT } from '../../../i18n';
import { notify } from '../../../shell/notices';
import { AnchorForm, type AnchorValues } from './AnchorForm';
import { askDelete, CatalogHeader, CatalogItem } from './CatalogParts';
import { useCatalog } from './useCatalog';
import { ItemActions } from './ItemActions';

/** "/settings/anchors": the brand anchors as cards, with their form. */
export function AnchorsPage() {
  const t = useT();
  const { items, form, setForm, reload, save } = useCatalog(queryKeys.brandAnchors, (signal) => GetBrandAnchors({ signal }));
  const collator = new Intl.Collator(currentLocale());
  const anchors = [...items].sort((a, b) => collator.compare(a.name, b.name));

  const submit = (values: AnchorValues) => {
    const name = values.name.trim();
    const prompt = values.prompt.trim();
    const group = values.group.trim();
    return save((editing) =>
      editing
        ? UpdateBrandAnchor(editing.id, name, prompt, group, values.is_favorite, editing.is_enabled)
        : AddBrandAnchor(name, prompt, group, values.is_favorite, true),
    );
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
    if (!(await askDelete())) return;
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
      <CatalogHeader
        title={t('brandAnchorLabel')}
        addLabel={t('addBrandAnchor')}
        onAdd={form ? undefined : () => setForm({ editing: null })}
      />
      {form && (
        <AnchorForm key={form.editing?.id ?? 'new'} editing={form.editing} onSubmit={submit} onCancel={() => setForm(null)} />
      )}
      <ul className="list-unstyled settings-items">
        {anchors.map((a) => (
          <CatalogItem
            key={a.id}
            enabled={a.is_enabled}
            testId="anchor-card"
            actions={
              <ItemActions
                id={`anchor-enabled-${a.id}`}
                name={a.name}
                enabled={a.is_enabled}
                onToggle={() => void toggle(a)}
                onEdit={() => setForm({ editing: a })}
                onDelete={() => void remove(a)}
              />
            }
          >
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
          </CatalogItem>
        ))}
      </ul>
    </>
  );
}
