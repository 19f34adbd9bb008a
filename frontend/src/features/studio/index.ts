export { Studio } from './Studio';
export type { AnalysisSlotProps, BatchSlotProps, HistorySlotProps, StudioSlots } from './seams';
