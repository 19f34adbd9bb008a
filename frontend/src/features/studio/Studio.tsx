// Route "/": the prompt panel, the preview and the history column side by side,
// with the two drag handles, the queue card, and drop and paste of images.
// Other features draw the history panel and the dialogs through the slots.
import { useQueryClient } from '@tanstack/react-query';
import { useEffect, useState, type DragEvent } from 'react';
import { useT } from '../../i18n';
import { OUTSTANDING, useActivity } from '../../shell/activity';
import { notify } from '../../shell/notices';
import { adoptImageSettings, entryDeleted, entryMoved, reloadHistory, restoreListRow } from './actions';
import { useStudioContext } from './data';
import { firstImageItem } from './imageInput';
import { PreviewPanel } from './PreviewPanel';
import { PromptPanel } from './PromptPanel';
import { QueueCard } from './QueueCard';
import { DropTargets, droppedIntent, offerImage, openForAnalysis, ReuseCard } from './ReuseCard';
import { progressJob, settingsDiffer } from './rules';
import type { StudioSlots } from './seams';
import { resetStudio, useStudio } from './studioStore';
import { clampHistoryWidth, clampPromptWidth, ResizeHandle, useDragWidth } from './useDragWidth';
import { useStudioEvents } from './useStudioEvents';
import { useStudioStart } from './useStudioStart';
import './studio.css';

/** A full-window target while files are dragged over the Studio. */
function useImageDrop(t: ReturnType<typeof useT>) {
  const [over, setOver] = useState(false);
  const hasFiles = (e: DragEvent) => Array.from(e.dataTransfer.types).includes('Files');
  return {
    over,
    handlers: {
      onDragOver: (e: DragEvent) => {
        if (!hasFiles(e)) return;
        e.preventDefault();
        setOver(true);
      },
      onDragLeave: (e: DragEvent) => {
        if (e.relatedTarget === null || !(e.currentTarget as Node).contains(e.relatedTarget as Node)) setOver(false);
      },
      onDrop: (e: DragEvent) => {
        if (!hasFiles(e)) return;
        e.preventDefault();
        setOver(false);
        const file = e.dataTransfer.files[0];
        const intent = droppedIntent(e.target);
        if (!file || !file.type.startsWith('image/')) notify(t('invalidImageFile'), 'error');
        else if (intent === 'analyze') void openForAnalysis(file);
        else void offerImage(file, intent);
      },
    },
  };
}

export function Studio({ renderHistory, renderBatchDialog, renderAnalysisDialog }: StudioSlots) {
  useState(resetStudio);
  const t = useT();
  const qc = useQueryClient();
  const ctx = useStudioContext();
  useStudioEvents(ctx);
  useStudioStart();

  const historyShown = useActivity((s) => s.historyShown);
  const jobs = useActivity((s) => s.jobs);
  const generating = useActivity((s) => s.generating);
  const entry = useStudio((s) => s.restoredEntry);
  const folderId = useStudio((s) => s.folderId);
  const unseen = useStudio((s) => s.unseen);
  const initialEntryId = useStudio((s) => s.initialEntryId);
  const pendingBatch = useStudio((s) => s.pendingBatch);
  const variables = useStudio((s) => s.variables);
  const analysisImage = useStudio((s) => s.analysisImage);
  const settingsChanged = useStudio((s) => s.restoredEntry !== null && s.panel.prompt === s.restoredEntry.prompt && settingsDiffer(s.restoredEntry, s.panel, ctx));

  const prompt = useDragWidth(320, clampPromptWidth);
  const history = useDragWidth(350, (x) => clampHistoryWidth(window.innerWidth - x, window.innerWidth));
  const drop = useImageDrop(t);

  useEffect(() => {
    const paste = (e: ClipboardEvent) => {
      const file = firstImageItem(e.clipboardData?.items);
      if (!file) return;
      e.preventDefault();
      void offerImage(file, 'auto');
    };
    document.addEventListener('paste', paste);
    return () => document.removeEventListener('paste', paste);
  }, [t]);

  const loading = generating || jobs.some((j) => OUTSTANDING.has(j.status));
  const pendingForEntry = entry ? jobs.filter((j) => OUTSTANDING.has(j.status) && j.params?.history_id === entry.id).length : 0;
  const progressJobId = progressJob(jobs, entry?.id ?? null);

  return (
    <div className={`studio${prompt.dragging || history.dragging ? ' is-dragging' : ''}`} {...drop.handlers}>
      <div className="studio-col-prompt" style={{ width: prompt.width }}>
        <PromptPanel ctx={ctx} />
      </div>
      <ResizeHandle label={t('promptInputLabel')} drag={prompt} direction={1} clamp={clampPromptWidth} testId="prompt-handle" />
      <div className="studio-col-middle">
        <PreviewPanel
          loading={loading}
          progressJobId={progressJobId}
          settingsChanged={settingsChanged}
          pendingForEntry={pendingForEntry}
          onSelect={(image) => adoptImageSettings(image, ctx)}
          onDeleted={() => {
            notify(t('imageDeleteSuccess'), 'success');
            void reloadHistory(qc);
          }}
        />
        <ReuseCard ctx={ctx} />
      </div>
      {historyShown && (
        <ResizeHandle
          label={t('historyLabel')}
          drag={history}
          direction={-1}
          clamp={(w) => clampHistoryWidth(w, window.innerWidth)}
          testId="history-handle"
        />
      )}
      <div
        className={`studio-col-history${historyShown ? '' : ' is-hidden'}`}
        style={{ width: historyShown ? history.width : 0 }}
        aria-hidden={!historyShown}
        inert={!historyShown}
      >
        {folderId !== null &&
          renderHistory({
            folderId,
            selectedEntryId: entry?.id ?? null,
            initialEntryId,
            unseen,
            sizes: ctx.sizes,
            jobs,
            onChoose: (row) => restoreListRow(row, ctx),
            onDeleted: entryDeleted,
            onMoved: entryMoved,
          })}
      </div>
      <QueueCard />
      {drop.over && <DropTargets />}
      {pendingBatch &&
        renderBatchDialog({
          variables,
          request: pendingBatch,
          restoredEntry: entry,
          onClose: () => useStudio.setState({ pendingBatch: null }),
        })}
      {analysisImage && renderAnalysisDialog({ imageDataUrl: analysisImage, onClose: () => useStudio.setState({ analysisImage: null }) })}
    </div>
  );
}
