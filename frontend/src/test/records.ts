// Whole records for test doubles of the backend: the backend's zero values,
// with the fields a test cares about given as overrides.
import type {
  BrandAnchor,
  Config,
  GeneratedImage,
  GenerationParams,
  ImageDetails,
  ImageSize,
  Job,
  ShowModelResponse,
} from '../api/types';

export function aConfig(over: Partial<Config> = {}): Config {
  return {
    ollama_url: 'http://127.0.0.1:11434',
    selected_model: '',
    optimization_model: '',
    optimization_url: '',
    enable_optimization: false,
    translation_model: '',
    image_analysis_model: '',
    enable_analysis: false,
    analysis_url: '',
    image_output_format: 'png',
    optimize_queue: false,
    upscale_url: '',
    upscale_model: '',
    enable_upscale: false,
    upscale_timeout: 1800,
    enabled_models: [],
    active_folder_id: 1,
    enable_signing: false,
    max_parallel_jobs: 1,
    model_parallelism: {},
    generation_timeout: 300,
    image_api_url: '',
    enable_image_api: false,
    image_api_for_all: false,
    image_dir: '',
    showcase_seeded: true,
    ...over,
  };
}

export function aModelDetails(capabilities: string[] = []): ShowModelResponse {
  return {
    license: '',
    modelfile: '',
    parameters: '',
    template: '',
    capabilities,
    details: { format: '', family: '', families: null, parameter_size: '', quantization_level: '' },
  };
}

export function anAnchor(over: Partial<BrandAnchor> & Pick<BrandAnchor, 'id' | 'name'>): BrandAnchor {
  return { prompt: '', group: '', is_favorite: false, is_enabled: true, ...over };
}

export function aSize(over: Partial<ImageSize> & Pick<ImageSize, 'id' | 'width' | 'height'>): ImageSize {
  return { name: `${over.width}x${over.height}`, is_enabled: true, ...over };
}

export function aRequest(over: Partial<GenerationParams> = {}): GenerationParams {
  return {
    user_prompt: '',
    generation_prompt: '',
    model: '',
    width: 0,
    height: 0,
    brand_anchor_name: '',
    brand_anchor_id: 0,
    brand_anchor_ids: [],
    history_id: 0,
    tags: [],
    num_inference_steps: 0,
    seed: -1,
    translate: false,
    batch_anchors: true,
    parent_id: 0,
    ...over,
  };
}

export function aJob(over: Partial<Job> & Pick<Job, 'id' | 'status'>): Job {
  return {
    type: 'generate',
    params: aRequest(),
    created_at: '2026-01-01T10:00:00Z',
    started_at: '',
    ended_at: '',
    ...over,
  };
}

export function anImage(over: Partial<GeneratedImage> & Pick<GeneratedImage, 'id'>): GeneratedImage {
  return {
    prompt_history_id: 0,
    filename: `1024x1024/img_${over.id}.png`,
    blurhash: '',
    created_at: '2026-01-01T10:00:00Z',
    path: '',
    base64: '',
    image_url: `/images/1024x1024/img_${over.id}.png`,
    tags: [],
    generation_time_ms: 0,
    width: 1024,
    height: 1024,
    model: '',
    num_inference_steps: 0,
    seed: -1,
    is_random_seed: true,
    file_size: 0,
    brand_anchor_id: 0,
    brand_anchor_ids: [],
    upscale_scale: 0,
    generation_prompt: '',
    ...over,
  };
}

export function anEntry(over: Partial<ImageDetails> & Pick<ImageDetails, 'id'>): ImageDetails {
  return {
    filename: '',
    blurhash: '',
    width: 1024,
    height: 1024,
    generation_time_ms: 0,
    model: '',
    prompt_history_id: over.id,
    created_at: '2026-01-01T10:00:00Z',
    num_inference_steps: 0,
    seed: -1,
    is_random_seed: true,
    upscale_scale: 0,
    brand_anchor_id: 0,
    brand_anchor_ids: [],
    path: '',
    image_url: '',
    file_size: 0,
    prompt: '',
    generation_prompt: '',
    tags: [],
    image_count: 0,
    last_generated: '',
    brand_anchor_name: '',
    folder_id: 1,
    entry_type: 0,
    batch_anchors: true,
    ...over,
  };
}
