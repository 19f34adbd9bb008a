// The generating buttons under the panel. Which appear follows the restored
// entry: a new entry, the changed settings into the entry, Update or New after
// a changed prompt, or Regenerate. With variables in the prompt each of them
// opens the batch dialog instead. Above them, always in sight, the warning about
// an Ollama server that no longer makes images.
import { useQueryClient } from '@tanstack/react-query';
import { useCallback } from 'react';
import { Button } from 'react-bootstrap';
import { useT } from '../../i18n';
import { useConnection } from '../../shell/connection';
import { generate, updateEntry, type GenerateKind, type StudioContext } from './actions';
import { OllamaWarning } from './OllamaWarning';
import { actionMode, settingsDiffer } from './rules';
import { useStudio } from './studioStore';

/** The mode of the buttons, re-computed only when the panel or the entry change. */
export function useActionMode(ctx: StudioContext) {
  return useStudio((s) => actionMode(s.restoredEntry, s.panel, settingsDiffer(s.restoredEntry, s.panel, ctx)));
}

/** What Ctrl+Enter and the main button do in the current mode. */
export function usePrimaryAction(ctx: StudioContext): () => void {
  const qc = useQueryClient();
  const mode = useActionMode(ctx);
  return useCallback(() => {
    const kind: GenerateKind = mode === 'generateSettings' ? 'settings' : mode === 'regenerate' ? 'regenerate' : 'new';
    void generate(kind, qc, ctx);
  }, [mode, qc, ctx]);
}

export function ActionButtons({ ctx }: { ctx: StudioContext }) {
  const t = useT();
  const qc = useQueryClient();
  const mode = useActionMode(ctx);
  const batch = useStudio((s) => s.variables.length > 0);
  const reachable = useConnection((s) => s.status.is_reachable);
  const run = (kind: GenerateKind) => void generate(kind, qc, ctx);

  const label = (text: string, icon: string) => (
    <>
      <i className={`bi ${batch ? 'bi-layers' : icon} me-2`} aria-hidden="true" />
      {batch ? t('configureBatch') : text}
    </>
  );

  return (
    <div className="studio-actions">
      <OllamaWarning />
      {mode === 'generateNew' && (
        <Button size="lg" className="w-100" onClick={() => run('new')} data-testid="primary-action">
          {label(t('generateButton'), 'bi-magic')}
        </Button>
      )}
      {mode === 'generateSettings' && (
        <Button size="lg" className="w-100" title={t('generateWithNewSettings')} onClick={() => run('settings')} data-testid="primary-action">
          {label(t('generate'), 'bi-magic')}
        </Button>
      )}
      {mode === 'regenerate' && (
        <Button variant="success" size="lg" className="w-100" onClick={() => run('regenerate')} data-testid="primary-action">
          {label(t('regenerate'), 'bi-arrow-repeat')}
        </Button>
      )}
      {mode === 'updateOrNew' && (
        <div className="d-flex gap-2">
          <Button variant="outline-primary" className="flex-fill" title={t('updateTooltip')} onClick={() => void updateEntry(qc, ctx)}>
            <i className="bi bi-save me-2" aria-hidden="true" />
            {t('update')}
          </Button>
          <Button className="flex-fill" title={t('generateNewTooltip')} onClick={() => run('new')} data-testid="primary-action">
            {label(t('generateNew'), 'bi-plus-circle')}
          </Button>
        </div>
      )}
      {!reachable && (
        <p className="small text-warning-emphasis mt-2 mb-0" role="status">
          <i className="bi bi-exclamation-triangle me-1" aria-hidden="true" />
          {t('serverUnreachable')}
        </p>
      )}
    </div>
  );
}
