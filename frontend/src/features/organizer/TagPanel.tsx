// What the selection can do: move to a folder; its tags: the shared ones to
// remove, a field to add one (with the known tags as suggestions), and up to 15
// known tags to add with a click.
import { Button, Form, OverlayTrigger, Tooltip } from 'react-bootstrap';
import type { Folder } from '../../api/types';
import { useT } from '../../i18n';
import { MoveSelection } from './MoveSelection';
import { addTag, removeTag, useOrganizer } from './organizerStore';

const QUICK_ADD = 15;

export function TagPanel({ shared, known, folders }: { shared: readonly string[]; known: readonly string[]; folders: readonly Folder[] }) {
  const t = useT();
  const count = useOrganizer((s) => s.selected.size);
  const input = useOrganizer((s) => s.tagInput);
  const busy = useOrganizer((s) => s.tagBusy);
  const quick = known.filter((tag) => !shared.includes(tag)).slice(0, QUICK_ADD);

  return (
    <aside className="organizer-tags" aria-label={`${count} ${t('selectedLabel')}`}>
      <MoveSelection folders={folders} />
      <h2 className="h6">
        {t('tags')}{' '}
        <span className="text-body-secondary fw-normal">
          ({count} {t('selectedLabel')})
        </span>
      </h2>
      <div className="organizer-tag-list mb-3" data-testid="shared-tags">
        {shared.length === 0 ? (
          <span className="text-body-secondary small">{t('noSharedTags')}</span>
        ) : (
          shared.map((tag) => (
            <OverlayTrigger key={tag} placement="bottom" overlay={<Tooltip>{t('removeTagTooltip')}</Tooltip>}>
              <Button size="sm" variant="primary" className="organizer-tag-chip" aria-label={`${t('removeTagTooltip')}: ${tag}`} disabled={busy} onClick={() => void removeTag(tag)}>
                {tag}
                <i className="bi bi-x ms-1" aria-hidden="true" />
              </Button>
            </OverlayTrigger>
          ))
        )}
      </div>
      <Form
        className="organizer-add-tag"
        onSubmit={(e) => {
          e.preventDefault();
          void addTag();
        }}
      >
        <Form.Control
          size="sm"
          list="organizer-known-tags"
          placeholder={t('addTagPlaceholder')}
          aria-label={t('addTag')}
          value={input}
          onChange={(e) => useOrganizer.setState({ tagInput: e.target.value })}
        />
        <datalist id="organizer-known-tags">
          {known.map((tag) => (
            <option key={tag} value={tag} />
          ))}
        </datalist>
        <Button type="submit" size="sm" disabled={busy || input.trim() === ''}>
          {t('add')}
        </Button>
      </Form>
      {quick.length > 0 && (
        <div className="mt-3">
          <div className="small text-body-secondary mb-1">{t('quickAdd')}</div>
          <div className="organizer-tag-list">
            {quick.map((tag) => (
              <button key={tag} type="button" className="badge organizer-soft-badge organizer-quick-tag" disabled={busy} onClick={() => void addTag(tag)}>
                <i className="bi bi-plus me-1" aria-hidden="true" />
                {tag}
              </button>
            ))}
          </div>
        </div>
      )}
    </aside>
  );
}
