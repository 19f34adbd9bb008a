// Every key under which the page caches data read through a command. Keys are
// arrays so that a prefix (for example ['history']) covers all its variants;
// the event table (app/eventRefresh.ts) and each change invalidate by these.
export const queryKeys = {
  brandAnchors: ['brandAnchors'] as const,
  imageSizes: ['imageSizes'] as const,
  /** The model names the Studio offers (capabilities, else the plain list, then the config filter). */
  studioModels: ['models', 'studio'] as const,
  models: ['models'] as const,
  /** ListModels as the settings pages show it (no filter). */
  modelList: ['models', 'list'] as const,
  /** ListModelsForTask of the configured server of a task. */
  taskModels: (task: string) => ['models', 'task', task] as const,
  recommendedModels: ['recommendedModels'] as const,
  config: ['config'] as const,
  upscaleCapabilities: ['upscaleCapabilities'] as const,
  folders: ['folders'] as const,
  activeFolder: ['activeFolder'] as const,
  /** Everything derived from the history: lists, searches, totals, an entry's images, details. */
  history: ['history'] as const,
  /** The list (search '') or a search, read a page at a time. */
  historyPages: (search: string) => ['history', 'pages', search] as const,
  /** Every paged list and search at once. */
  historyAllPages: ['history', 'pages'] as const,
  /** The entry count per folder. */
  folderCounts: ['history', 'folderCounts'] as const,
  historyTotals: ['history', 'totals'] as const,
  entryImages: (historyId: number) => ['history', 'images', historyId] as const,
  imageDetails: (imageId: number) => ['history', 'details', imageId] as const,
  promptHistory: ['history', 'prompts'] as const,
  statistics: ['statistics'] as const,
  imageStore: ['imageStore'] as const,
} as const;
