// The panel's tags: removable badges and a field that adds on Enter.
import { useQueryClient } from '@tanstack/react-query';
import { useState } from 'react';
import { Badge, Form } from 'react-bootstrap';
import { useT } from '../../i18n';
import { changeTags } from './actions';
import { useStudio } from './studioStore';

export function TagInput() {
  const t = useT();
  const qc = useQueryClient();
  const tags = useStudio((s) => s.panel.tags);
  const [text, setText] = useState('');

  const add = () => {
    const tag = text.trim();
    if (tag === '' || tags.includes(tag)) return;
    setText('');
    void changeTags([...tags, tag], { add: tag }, qc);
  };

  return (
    <div className="studio-field">
      <label className="studio-field-label" htmlFor="studio-tag">
        {t('tags')}
      </label>
      {tags.length > 0 && (
        <div className="studio-chips mb-2">
          {tags.map((tag) => (
            <Badge key={tag} bg="secondary" className="studio-tag">
              <span className="text-truncate">{tag}</span>
              <button
                type="button"
                className="btn-close btn-close-white"
                aria-label={`${t('removeTag')}: ${tag}`}
                onClick={() => void changeTags(tags.filter((x) => x !== tag), { remove: tag }, qc)}
              />
            </Badge>
          ))}
        </div>
      )}
      <Form.Control
        id="studio-tag"
        size="sm"
        placeholder={t('addTagPlaceholder')}
        value={text}
        maxLength={100}
        onChange={(e) => setText(e.target.value)}
        onKeyDown={(e) => {
          if (e.key === 'Enter') {
            e.preventDefault();
            add();
          }
        }}
      />
    </div>
  );
}
