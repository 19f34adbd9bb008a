// The settings of the two images beside each other, differences marked: the
// prompts word by word (added words of B, removed words of A), every other
// setting as a row that is highlighted when the values differ.
import { Table } from 'react-bootstrap';
import type { BrandAnchor, ImageDetails } from '../../api/types';
import { useT } from '../../i18n';
import { comparedPrompts, settingRows } from './compareRules';
import { wordDiff } from './wordDiff';

function PromptDiff({ before, after }: { before: string; after: string }) {
  const t = useT();
  const changes = wordDiff(before, after);
  const added = changes.filter((c) => c.kind === 'added').length;
  const removed = changes.filter((c) => c.kind === 'removed').length;
  return (
    <>
      <p className="compare-diff" data-testid="prompt-diff">
        {changes.map((c, i) =>
          c.kind === 'same' ? (
            <span key={i}>{c.word} </span>
          ) : c.kind === 'added' ? (
            <ins key={i} title={t('compareAdded')}>
              {c.word}{' '}
            </ins>
          ) : (
            <del key={i} title={t('compareRemoved')}>
              {c.word}{' '}
            </del>
          ),
        )}
      </p>
      <p className="small text-body-secondary mb-0">
        {added === 0 && removed === 0 ? t('compareSamePrompt') : t('compareWordCounts', { added, removed })}
      </p>
    </>
  );
}

export function SettingsTable({ a, b, anchors }: { a: ImageDetails; b: ImageDetails; anchors: readonly BrandAnchor[] }) {
  const t = useT();
  const prompts = comparedPrompts(a, b);
  const rows = settingRows(a, b, anchors);
  return (
    <section className="compare-settings" aria-labelledby="compare-settings-heading">
      <h2 id="compare-settings-heading" className="h6">
        {t('compareSettings')}
      </h2>
      <h3 className="h6 small text-body-secondary mt-3">{t('promptLabel')}</h3>
      <PromptDiff before={prompts.prompt[0]} after={prompts.prompt[1]} />
      {prompts.negative && (
        <>
          <h3 className="h6 small text-body-secondary mt-3">{t('reuseNegativePrompt')}</h3>
          <PromptDiff before={prompts.negative[0]} after={prompts.negative[1]} />
        </>
      )}
      <Table size="sm" className="compare-table mt-3" data-testid="compare-table">
        <thead>
          <tr>
            <th scope="col">{t('compareSetting')}</th>
            <th scope="col">A</th>
            <th scope="col">B</th>
          </tr>
        </thead>
        <tbody>
          {rows.map((r) => (
            <tr key={r.key} className={r.differs ? 'is-different' : undefined} data-differs={r.differs || undefined}>
              <th scope="row">
                {typeof r.label === 'string' ? t(r.label) : `$${r.label.variable}$`}
                {r.differs && <span className="visually-hidden"> ({t('compareDiffers')})</span>}
              </th>
              <td className={valueClass(r.key)}>{r.a || '—'}</td>
              <td className={valueClass(r.key)}>{r.b || '—'}</td>
            </tr>
          ))}
        </tbody>
      </Table>
    </section>
  );
}

/** Numbers are never broken across lines; names and lists may break anywhere. */
const NUMERIC_ROWS = new Set(['seed', 'steps', 'size']);
function valueClass(key: string): string {
  return NUMERIC_ROWS.has(key) ? 'text-nowrap' : 'text-break';
}
