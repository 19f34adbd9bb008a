// The left column: folder, prompt, negative prompt, anchors, size, model, seed,
// steps, tags and the generating buttons.
import { useT } from '../../i18n';
import type { StudioContext } from './actions';
import { ActionButtons } from './ActionButtons';
import { AnchorPicker } from './AnchorPicker';
import { FolderBar } from './FolderBar';
import { NegativePrompt } from './NegativePrompt';
import { PromptEditor } from './PromptEditor';
import { ReuseOpenButton } from './ReuseCard';
import { ModelSelect, SeedControl, SizeSelect, StepsSlider } from './SettingsFields';
import { TagInput } from './TagInput';

// Only the prompt field and the buttons follow each key; the rest of the panel
// reads other slices of the store and stays as it is while the user types.
export function PromptPanel({ ctx }: { ctx: StudioContext }) {
  const t = useT();
  return (
    <section className="studio-prompt-panel" aria-labelledby="studio-prompt-heading">
      <h2 id="studio-prompt-heading" className="studio-panel-heading">
        {t('promptInputLabel')}
      </h2>
      <FolderBar />
      <PromptEditor ctx={ctx} />
      <NegativePrompt />
      <AnchorPicker />
      <SizeSelect />
      <ModelSelect />
      <SeedControl />
      <StepsSlider />
      <TagInput />
      <ReuseOpenButton />
      <ActionButtons ctx={ctx} />
    </section>
  );
}
