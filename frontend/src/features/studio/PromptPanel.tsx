// The left column: folder, prompt, anchors, size, model, seed, steps, tags and
// the generating buttons.
import { useEffect } from 'react';
import { useT } from '../../i18n';
import { detectVariables, type StudioContext } from './actions';
import { ActionButtons, usePrimaryAction } from './ActionButtons';
import { AnchorPicker } from './AnchorPicker';
import { FolderBar } from './FolderBar';
import { PromptEditor } from './PromptEditor';
import { ModelSelect, SeedControl, SizeSelect, StepsSlider } from './SettingsFields';
import { useStudio } from './studioStore';
import { TagInput } from './TagInput';

/** Detects the prompt's variables a moment after typing stops; a newer prompt cancels the older call. */
function useVariableDetection() {
  const prompt = useStudio((s) => s.panel.prompt);
  useEffect(() => {
    const controller = new AbortController();
    const timer = setTimeout(() => void detectVariables(prompt, controller.signal), prompt.includes('$') ? 200 : 0);
    return () => {
      clearTimeout(timer);
      controller.abort();
    };
  }, [prompt]);
}

export function PromptPanel({ ctx }: { ctx: StudioContext }) {
  const t = useT();
  const primary = usePrimaryAction(ctx);
  useVariableDetection();
  return (
    <section className="studio-prompt-panel" aria-labelledby="studio-prompt-heading">
      <h2 id="studio-prompt-heading" className="studio-panel-heading">
        {t('promptInputLabel')}
      </h2>
      <FolderBar />
      <PromptEditor onShortcut={primary} />
      <AnchorPicker />
      <SizeSelect />
      <ModelSelect />
      <SeedControl />
      <StepsSlider />
      <TagInput />
      <ActionButtons ctx={ctx} />
    </section>
  );
}
