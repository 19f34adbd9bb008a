// The card that shows the settings read from an image file dropped, pasted or
// opened on the Studio, from which tool they came, and "Use these settings",
// which fills the prompt panel with them. The card also offers the analysis
// of the same image, so a drop never has to guess what the user meant.
import { useQueryClient, type QueryClient } from '@tanstack/react-query';
import { useEffect, useId, useRef, useState } from 'react';
import { Button, CloseButton, Form, Spinner } from 'react-bootstrap';
import { create } from 'zustand';
import { AddImageSize, GetImageSizes, ReadImageSettings } from '../../api/commands.gen';
import { queryKeys } from '../../api/queryKeys';
import type { ImageSettings } from '../../api/types';
import { t as translate, textOr, useT } from '../../i18n';
import { fileToDataUrl } from '../../lib/fileData';
import { errorMessage } from '../../shell/errors';
import { notify } from '../../shell/notices';
import type { StudioContext } from './actions';
import { addedSizeName, hasSettings, offeredModel, panelChange, sizeChoice, TOOL_NAMES } from './reuse';
import { offeredSizes } from './rules';
import { imageFileToDataUrl } from './imageInput';
import { forgetEntry, setPanel, useStudio } from './studioStore';
import './reuse.css';

interface ReuseState {
  file: File | null;
  previewUrl: string;
  /** null while reading. */
  read: ImageSettings | null;
  failure: string;
}

const EMPTY: ReuseState = { file: null, previewUrl: '', read: null, failure: '' };
const useReuse = create<ReuseState>(() => EMPTY);

/** Opens the analysis dialog with the image, drawn within 1600 x 1600. */
export async function openForAnalysis(file: Blob): Promise<void> {
  try {
    useStudio.setState({ analysisImage: await imageFileToDataUrl(file) });
  } catch (reason) {
    console.error('could not read the image:', reason);
    notify(translate('failedToProcess'), 'error');
  }
}

function closeCard(): void {
  const { previewUrl } = useReuse.getState();
  if (previewUrl) URL.revokeObjectURL(previewUrl);
  useReuse.setState(EMPTY, true);
}

/**
 * Reads the settings an image file carries. With intent "reuse" (a drop on the
 * reuse target, the open button) the card always shows what was read; with
 * "auto" (a paste, a drop beside the targets) an image without settings goes to
 * the analysis as it always did, and one with settings shows the card.
 */
export async function offerImage(file: File, intent: 'reuse' | 'auto'): Promise<void> {
  let read: ImageSettings | null = null;
  let failure = '';
  try {
    read = await ReadImageSettings(await fileToDataUrl(file));
  } catch (reason) {
    console.error('could not read the settings of the image:', reason);
    failure = errorMessage(reason);
  }
  if (intent === 'auto' && (read === null || !hasSettings(read))) {
    await openForAnalysis(file);
    return;
  }
  closeCard();
  useReuse.setState({ file, previewUrl: URL.createObjectURL(file), read: read ?? { tool: 'none' }, failure });
}

/** The offered sizes as they are now, read again after one was added. */
async function freshSizes(qc: QueryClient) {
  await qc.invalidateQueries({ queryKey: queryKeys.imageSizes });
  return offeredSizes(await qc.fetchQuery({ queryKey: queryKeys.imageSizes, queryFn: () => GetImageSizes() }));
}

async function applySettings(read: ImageSettings, ctx: StudioContext, addSize: boolean, qc: QueryClient): Promise<void> {
  const width = read.width ?? 0;
  const height = read.height ?? 0;
  const choice = sizeChoice(ctx.sizes, width, height);
  let size = choice.kind === 'none' ? null : { sizeId: choice.size.id, flipped: choice.flipped };
  if (choice.kind === 'nearest' && addSize) {
    try {
      await AddImageSize(addedSizeName(width, height), width, height, true);
      const added = (await freshSizes(qc)).find((s) => s.width === width && s.height === height);
      if (added) size = { sizeId: added.id, flipped: false };
    } catch (reason) {
      notify(`${translate('reuseSizeAddFailed')} ${errorMessage(reason)}`, 'error');
    }
  }
  forgetEntry();
  setPanel(panelChange(read, size, offeredModel(ctx.models, read.model)));
  closeCard();
  notify(translate('reuseApplied'), 'success');
}

function Field({ label, value, note }: { label: string; value: string | number | undefined; note?: string }) {
  if (value === undefined || value === '') return null;
  return (
    <>
      <dt>{label}</dt>
      <dd>
        <span className="reuse-value">{value}</span>
        {note && <span className="reuse-note">{note}</span>}
      </dd>
    </>
  );
}

export function ReuseCard({ ctx }: { ctx: StudioContext }) {
  const t = useT();
  const qc = useQueryClient();
  const titleId = useId();
  const { file, previewUrl, read, failure } = useReuse();
  const [addSize, setAddSize] = useState(true);
  const [busy, setBusy] = useState(false);
  const card = useRef<HTMLElement>(null);

  useEffect(() => {
    if (file) card.current?.focus();
  }, [file]);
  // Leaving the Studio drops the card and its preview.
  useEffect(() => closeCard, []);

  if (!file || !read) return null;
  const found = hasSettings(read);
  const title = read.tool === 'none' || !found ? t('reuseNothingFound') : t('reuseReadFrom', { tool: TOOL_NAMES[read.tool] });
  const choice = sizeChoice(ctx.sizes, read.width ?? 0, read.height ?? 0);
  const model = offeredModel(ctx.models, read.model);
  const sizeText = read.width && read.height ? `${read.width} x ${read.height}` : undefined;
  const sizeNote =
    choice.kind === 'nearest' ? t('reuseNearestSize', { size: `${textOr(choice.size.name)} (${choice.size.width}x${choice.size.height})` }) : undefined;

  return (
    <aside className="reuse-card card shadow" aria-labelledby={titleId} ref={card} tabIndex={-1} data-testid="reuse-card">
      <div className="reuse-head">
        <img className="reuse-thumb" src={previewUrl} alt={file.name} />
        <div className="reuse-title">
          <h2 id={titleId} className="h6 mb-0">
            {title}
          </h2>
          <div className="small text-body-secondary text-truncate" title={file.name}>
            {file.name}
          </div>
        </div>
        <CloseButton aria-label={t('close')} onClick={closeCard} />
      </div>
      {failure && <p className="small text-danger mb-2">{failure}</p>}
      {found && (
        <dl className="reuse-fields">
          <Field label={t('promptLabel')} value={read.prompt} />
          <Field label={t('reuseNegativePrompt')} value={read.negative_prompt} />
          <Field label={t('seedLabel')} value={read.seed} />
          <Field label={t('stepsLabel')} value={read.steps} />
          <Field label={t('imageSizeLabel')} value={sizeText} note={sizeNote} />
          <Field label={t('modelLabel')} value={read.model} note={read.model && !model ? t('reuseModelNotOffered') : undefined} />
          <Field label={t('reuseSampler')} value={read.sampler} />
          <Field label={t('reuseCfg')} value={read.cfg} />
        </dl>
      )}
      {found && choice.kind === 'nearest' && sizeText && (
        <Form.Check
          id={`${titleId}-add-size`}
          className="small mb-2"
          checked={addSize}
          onChange={(e) => setAddSize(e.target.checked)}
          label={t('reuseAddSize', { size: addedSizeName(read.width ?? 0, read.height ?? 0) })}
        />
      )}
      <div className="reuse-actions">
        {found && (
          <Button
            size="sm"
            variant="primary"
            disabled={busy}
            onClick={() => {
              setBusy(true);
              void applySettings(read, ctx, addSize, qc).finally(() => setBusy(false));
            }}
          >
            {busy ? <Spinner size="sm" animation="border" className="me-1" aria-hidden="true" /> : <i className="bi bi-box-arrow-in-left me-1" aria-hidden="true" />}
            {t('reuseUse')}
          </Button>
        )}
        <Button
          size="sm"
          variant="outline-secondary"
          onClick={() => {
            void openForAnalysis(file);
            closeCard();
          }}
        >
          <i className="bi bi-search me-1" aria-hidden="true" />
          {t('reuseAnalyze')}
        </Button>
      </div>
    </aside>
  );
}

/** The file button: read the settings of an image chosen on disk. */
export function ReuseOpenButton() {
  const t = useT();
  const input = useRef<HTMLInputElement>(null);
  return (
    <div className="studio-field">
      <input
        ref={input}
        type="file"
        accept="image/png,image/jpeg,image/webp"
        className="d-none"
        aria-label={t('reuseOpen')}
        data-testid="reuse-file"
        onChange={(e) => {
          const chosen = e.target.files?.[0];
          e.target.value = '';
          if (chosen) void offerImage(chosen, 'reuse');
        }}
      />
      <Button size="sm" variant="outline-secondary" className="w-100" onClick={() => input.current?.click()}>
        <i className="bi bi-file-earmark-image me-1" aria-hidden="true" />
        {t('reuseOpen')}
      </Button>
    </div>
  );
}

type DropIntent = 'reuse' | 'analyze' | 'auto';

/** What a drop on this element asks for: one of the two targets, else "auto". */
export function droppedIntent(target: EventTarget | null): DropIntent {
  const zone = target instanceof Element ? target.closest('[data-drop]')?.getAttribute('data-drop') : null;
  return zone === 'reuse' || zone === 'analyze' ? zone : 'auto';
}

/** The two targets over the window while an image is dragged: reuse its settings, or analyse it. */
export function DropTargets() {
  const t = useT();
  const [hovered, setHovered] = useState<DropIntent>('auto');
  const target = (intent: 'reuse' | 'analyze', icon: string, label: string, hint: string) => (
    <div className={`studio-drop-target${hovered === intent ? ' is-hovered' : ''}`} data-drop={intent} onDragEnter={() => setHovered(intent)}>
      <i className={`bi ${icon}`} aria-hidden="true" />
      <span className="studio-drop-label">{label}</span>
      <span className="studio-drop-hint">{hint}</span>
    </div>
  );
  return (
    <div className="studio-drop" aria-live="polite">
      {target('reuse', 'bi-sliders', t('dropToReuse'), t('dropToReuseHint'))}
      {target('analyze', 'bi-image', t('dropImageToAnalyze'), t('dropToAnalyzeHint'))}
    </div>
  );
}
