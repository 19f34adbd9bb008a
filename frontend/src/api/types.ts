// Records that cross the bridge, with the backend's JSON keys. Keys the backend
// leaves out when empty are optional here.

/** The live configuration; API keys arrive masked as "********". */
export interface Config {
  ollama_url: string;
  api_key?: string;
  selected_model: string;
  optimization_model: string;
  optimization_url: string;
  optimization_api_key?: string;
  enable_optimization: boolean;
  translation_model: string;
  image_analysis_model: string;
  enable_analysis: boolean;
  analysis_url: string;
  analysis_api_key?: string;
  image_output_format: string;
  optimize_queue: boolean;
  upscale_url: string;
  upscale_model: string;
  enable_upscale: boolean;
  /** Seconds one upscale job may take in all; 0 or less means 1800. */
  upscale_timeout: number;
  enabled_models: string[];
  active_folder_id: number;
  enable_signing: boolean;
  max_parallel_jobs: number;
  model_parallelism: Record<string, number>;
  generation_timeout: number;
  image_api_url: string;
  image_api_key?: string;
  enable_image_api: boolean;
  image_api_for_all: boolean;
  /** Which API the image server speaks; "auto" (the default) finds out by asking it. */
  image_api_kind?: 'auto' | 'openai' | 'sdcpp' | 'webui';
  image_dir: string;
  showcase_seeded: boolean;
  /** A generated image also carries its settings as the classic web UI's text (absent: true). */
  embed_settings_text?: boolean;
}

/** What the page sends to SaveConfig: the same record with every key field present. */
export type AppConfig = Config & {
  api_key: string;
  optimization_api_key: string;
  analysis_api_key: string;
  image_api_key: string;
};

export type JobType = 'generate' | 'analyze';
export type JobStatus = 'pending' | 'running' | 'translating' | 'completed' | 'failed' | 'cancelled';

export interface GenerationParams {
  user_prompt: string;
  generation_prompt: string;
  model: string;
  width: number;
  height: number;
  brand_anchor_name: string;
  brand_anchor_id: number;
  brand_anchor_ids: number[] | null;
  history_id: number;
  tags: string[] | null;
  num_inference_steps: number;
  seed: number;
  /** What the image should not show ("" for none); sent only to the servers that take one. */
  negative_prompt?: string;
  translate: boolean;
  batch_anchors: boolean;
  parent_id: number;
  batch_values?: Record<string, string>;
  image_base64?: string;
  analysis_mode?: string;
  style_name?: string;
}

/**
 * What the server last told of a running job: steps done of all, its place in the
 * server's own queue (1-based), or nothing ({}).
 */
export interface JobProgress {
  step?: number;
  total?: number;
  server_queue_position?: number;
}

export interface Job {
  id: string;
  type: JobType;
  status: JobStatus;
  params: GenerationParams;
  created_at: string;
  started_at: string;
  ended_at: string;
  error?: string;
  /** Present while the job runs. */
  progress?: JobProgress;
}

/** Variable name to the values a batch tries. */
export type BatchVars = Record<string, string[]>;

export interface DetectedVariable {
  name: string;
  type: string;
  original: string;
  position: number;
}

export interface BatchRecipeInfo {
  id: number;
  batch_vars: BatchVars | null;
}

export interface GenerateImageResponse {
  image_id: number;
  image_path: string;
  history_id: number;
  filename: string;
  base64: string;
  blurhash: string;
  image_url: string;
  generation_prompt: string;
  tags: string[] | null;
  width: number;
  height: number;
  model: string;
  seed: number;
  is_random_seed: boolean;
  steps: number;
  file_size: number;
}

/** One history entry or one image as the page shows it. */
export interface ImageDetails {
  id: number;
  filename: string;
  blurhash: string;
  width: number;
  height: number;
  generation_time_ms: number;
  model: string;
  prompt_history_id: number;
  created_at: string;
  num_inference_steps: number;
  seed: number;
  /** What the image should not show ("" for none); sent only to the servers that take one. */
  negative_prompt?: string;
  is_random_seed: boolean;
  upscale_scale: number;
  brand_anchor_id: number;
  brand_anchor_ids: number[] | null;
  path: string;
  image_url: string;
  file_size: number;
  prompt: string;
  generation_prompt: string;
  batch_values?: Record<string, string>;
  batch_values_derived?: boolean;
  tags: string[] | null;
  image_count: number;
  last_generated: string;
  brand_anchor_name: string;
  folder_id: number;
  entry_type: number;
  batch_anchors: boolean;
  batch_vars?: BatchVars;
}

export interface PromptHistoryEntry {
  id: number;
  parent_id: number | null;
  prompt: string;
  model: string;
  width: number;
  height: number;
  brand_anchor_name: string;
  brand_anchor_id: number;
  timestamp: string;
  image_count: number;
  last_generated: string;
  tags: string[] | null;
  preview_blurhash: string;
  preview_filename: string;
  num_inference_steps: number;
  seed: number;
  /** What the image should not show ("" for none); sent only to the servers that take one. */
  negative_prompt?: string;
  folder_id: number;
  entry_type: number;
  brand_anchor_ids: number[] | null;
  batch_anchors: boolean;
  batch_vars?: BatchVars;
}

export interface AddPromptToHistoryParams {
  prompt: string;
  model: string;
  width: number;
  height: number;
  num_inference_steps: number;
  seed: number;
  /** What the image should not show ("" for none); sent only to the servers that take one. */
  negative_prompt?: string;
  brand_anchor_name: string;
  brand_anchor_id: number;
  brand_anchor_ids: number[] | null;
  tags: string[] | null;
  parent_id: number | null;
  folder_id: number;
  batch_anchors: boolean;
}

export interface UpdatePromptHistoryParams {
  id: number;
  prompt: string;
  model: string;
  width: number;
  height: number;
  num_inference_steps: number;
  seed: number;
  /** What the image should not show ("" for none); sent only to the servers that take one. */
  negative_prompt?: string;
  brand_anchor_name: string;
  brand_anchor_id: number;
  brand_anchor_ids: number[] | null;
  batch_anchors: boolean;
}

export interface GeneratedImage {
  id: number;
  prompt_history_id: number;
  filename: string;
  blurhash: string;
  created_at: string;
  path: string;
  base64: string;
  image_url: string;
  tags: string[] | null;
  generation_time_ms: number;
  width: number;
  height: number;
  model: string;
  num_inference_steps: number;
  seed: number;
  /** What the image should not show ("" for none); sent only to the servers that take one. */
  negative_prompt?: string;
  is_random_seed: boolean;
  file_size: number;
  brand_anchor_id: number;
  brand_anchor_ids: number[] | null;
  upscale_scale: number;
  generation_prompt: string;
  batch_values?: Record<string, string>;
}

export interface Folder {
  id: number;
  name: string;
  created_at: string;
}

/** How many history entries a folder holds (folders without entries are left out). */
export interface FolderCount {
  folder_id: number;
  count: number;
}

/** One page of the history list or a search; next_cursor is empty after the last page. */
export interface HistoryPage {
  items: ImageDetails[];
  next_cursor: string;
}

export interface BrandAnchor {
  id: number;
  name: string;
  prompt: string;
  group: string;
  is_favorite: boolean;
  is_enabled: boolean;
}

export interface ImageSize {
  id: number;
  name: string;
  width: number;
  height: number;
  is_enabled: boolean;
}

export interface OllamaStatus {
  connected: boolean;
  is_reachable: boolean;
  model_found: boolean;
  selected_model: string;
  version: string;
  /**
   * Whether this Ollama server can make images: "removed" from v0.32.6 on or once it
   * refused an image request as such a server (until one succeeds there). Always sent.
   */
  image_generation?: 'available' | 'removed' | 'unknown';
  error?: string;
}

/** What DetectImageServer found at an address. */
export interface DetectedImageServer {
  kind: 'sdcpp' | 'webui' | 'openai';
  /** With the "openai/" prefix, as every image-server model. */
  models: string[];
  /** The server's own name for its model or version; may be empty. */
  detail: string;
}

export interface ModelCapabilities {
  name: string;
  is_multimodal: boolean;
  families: string[] | null;
}

export interface ModelDetailsInfo {
  format: string;
  family: string;
  families: string[] | null;
  parameter_size: string;
  quantization_level: string;
}

export interface ShowModelResponse {
  license: string;
  modelfile: string;
  parameters: string;
  template: string;
  capabilities: string[] | null;
  details: ModelDetailsInfo;
}

export interface StatisticsResponse {
  session_image_count: number;
  session_processing_time_ms: number;
  all_time_image_count: number;
  all_time_processing_time_ms: number;
}

export interface ImageStats {
  total_images: number;
  total_processing_ms: number;
  total_size_bytes: number;
}

export interface UpscaleCapabilities {
  available: boolean;
  upscale_models: string[] | null;
  supported_scales: number[] | null;
}

export interface ActiveUpscaleJob {
  image_id: number;
  status: string;
  progress: number;
  error?: string;
}

/** Answer of CheckUpscaleServer: "ok" with models and scales, or "error" with a text. */
export interface UpscaleServerCheck {
  status: string;
  models?: string[];
  scales?: number[];
  error?: string;
}

export interface ImageStoreInfo {
  path: string;
  default_path: string;
  is_default: boolean;
  files: number;
  bytes: number;
}

export interface ImageStoreMoveProgress {
  done_bytes: number;
  total_bytes: number;
  done_files: number;
  total_files: number;
}

export interface PullProgressEvent {
  model: string;
  status: string;
  percent: number;
  completed: number;
  total: number;
  digest?: string;
  error?: string;
}

/** The generation settings an image file carries (ReadImageSettings); absent fields left out. */
export interface ImageSettings {
  tool: 'brishka' | 'webui' | 'comfyui' | 'invokeai' | 'fooocus' | 'novelai' | 'sdcpp' | 'none';
  prompt?: string;
  negative_prompt?: string;
  seed?: number;
  steps?: number;
  width?: number;
  height?: number;
  model?: string;
  sampler?: string;
  cfg?: number;
}

/** One file of a browser-mode import (ImportImageFiles). */
export interface ImportImageFile {
  /** Path relative to the chosen folder. */
  file: string;
  /** Standard base64 of the file's bytes. */
  data: string;
  /** The file's modification time, RFC 3339. */
  modified_at: string;
}

/** The answer of an import of images from other tools. */
export interface ImageImportResult {
  imported: number;
  duplicates: number;
  skipped: { file: string; reason: string }[];
}

export interface ImageImportProgress {
  done: number;
  total: number;
  current_file: string;
}
