export { focusPrompt } from './PromptEditor';
export { Studio } from './Studio';
export type { AnalysisSlotProps, BatchSlotProps, HistorySlotProps, StudioSlots } from './seams';
