// The prompt field with New, the translate switch and the optimise button.
// Ctrl+Enter (Cmd+Enter) presses the generating button that is shown.
import { memo, useEffect } from 'react';
import { Form, Spinner } from 'react-bootstrap';
import { TipButton } from '../../components/TipButton';
import { currentLocale, useT } from '../../i18n';
import { detectVariables, optimizePrompt, type StudioContext } from './actions';
import { usePrimaryAction } from './ActionButtons';
import { useConfig } from './data';
import { forgetEntry, setPanel, useStudio } from './studioStore';

/** Detects the prompt's variables a moment after typing stops; a newer prompt cancels the older call. */
function useVariableDetection(prompt: string) {
  useEffect(() => {
    // Without a '$' there are none: the list is emptied at once, with no call to wait for.
    if (!prompt.includes('$')) return void detectVariables(prompt);
    const controller = new AbortController();
    const timer = setTimeout(() => void detectVariables(prompt, controller.signal), 200);
    return () => {
      clearTimeout(timer);
      controller.abort();
    };
  }, [prompt]);
}

const PROMPT_ID = 'studio-prompt';

/** Gives the keyboard to the prompt (after the first-start notice, or when what had it is gone). */
export function focusPrompt(): void {
  document.getElementById(PROMPT_ID)?.focus();
}

export function PromptEditor({ ctx }: { ctx: StudioContext }) {
  const t = useT();
  const prompt = useStudio((s) => s.panel.prompt);
  const onShortcut = usePrimaryAction(ctx);
  useVariableDetection(prompt);

  return (
    <div className="studio-prompt-editor">
      <div className="d-flex align-items-center gap-2 mb-1">
        <Form.Label htmlFor="studio-prompt" className="mb-0 fw-semibold small">
          {t('promptLabel')}
        </Form.Label>
        <PromptTools empty={prompt.trim() === ''} />
      </div>
      <Form.Control
        as="textarea"
        id={PROMPT_ID}
        rows={6}
        placeholder="..."
        spellCheck={false}
        lang={currentLocale()}
        value={prompt}
        onChange={(e) => setPanel({ prompt: e.target.value })}
        onKeyDown={(e) => {
          if (e.key === 'Enter' && (e.ctrlKey || e.metaKey)) {
            e.preventDefault();
            onShortcut();
          }
        }}
      />
    </div>
  );
}

/**
 * The translate switch, the optimise button and New. Drawn again only when what they
 * show changes (whether the prompt is empty among it), not on every key typed.
 */
const PromptTools = memo(function PromptTools({ empty }: { empty: boolean }) {
  const t = useT();
  const translate = useStudio((s) => s.panel.translate);
  const optimizing = useStudio((s) => s.optimizing);
  const config = useConfig().data;
  const canTranslate = currentLocale() !== 'en' && (config?.translation_model ?? '') !== '';

  return (
    <div className="ms-auto d-flex align-items-center gap-2">
      {canTranslate && (
        <Form.Check
          type="switch"
          id="studio-translate"
          className="small mb-0"
          label={t('translateLabel')}
          title={t('translateTooltip')}
          checked={translate}
          onChange={(e) => setPanel({ translate: e.target.checked })}
        />
      )}
      {config?.enable_optimization && (
        <TipButton
          tip={t('optimizePromptTooltip')}
          variant="outline-primary"
          size="sm"
          disabled={optimizing || empty}
          onClick={() => void optimizePrompt()}
        >
          {optimizing ? <Spinner animation="border" size="sm" aria-hidden="true" /> : <i className="bi bi-stars" aria-hidden="true" />}
        </TipButton>
      )}
      <TipButton tip={t('generateNew')} variant="outline-secondary" size="sm" onClick={() => forgetEntry({ clearPrompt: true })}>
        <i className="bi bi-plus-lg" aria-hidden="true" />
      </TipButton>
    </div>
  );
});
