// The configuration as the settings forms edit it, and the rules that turn it
// back into the record SaveConfig takes. Number fields are kept as the text the
// user typed, so an emptied field can be told apart from a typed value.
import type { AppConfig, Config } from '../../api/types';

export const DEFAULT_ANALYSIS_MODEL = 'qwen3-vl:4b';
export const DEFAULT_UPSCALE_URL = 'http://127.0.0.1:8089/api/v1';
export const TIMEOUT_RANGE = { min: 30, max: 3600, fallback: 300 } as const;
export const PARALLEL_JOBS_RANGE = { min: 1, max: 16, fallback: 1 } as const;
export const ANALYSIS_PARALLELISM_RANGE = { min: 1, max: 8, fallback: 1 } as const;

export type ImageApiKind = NonNullable<Config['image_api_kind']>;

/** The image server types the page offers, Auto-detect first (the default). */
export const IMAGE_API_KINDS: readonly ImageApiKind[] = ['auto', 'openai', 'sdcpp', 'webui'];

/** A stored type the page knows, else Auto-detect. */
export function imageApiKind(v: unknown): ImageApiKind {
  return IMAGE_API_KINDS.find((k) => k === v) ?? 'auto';
}

/** The four fields that hold API keys; the backend sends them masked. */
export const SECRET_FIELDS = ['api_key', 'optimization_api_key', 'analysis_api_key', 'image_api_key'] as const;
export const SECRET_MASK = '********';

export type ConfigForm = Omit<AppConfig, 'generation_timeout' | 'max_parallel_jobs'> & {
  generation_timeout: string;
  max_parallel_jobs: string;
  /** The per-model limit of the analysis model, edited on its own. */
  analysis_parallelism: string;
};

type Loaded = Partial<Record<keyof Config, unknown>>;

const text = (v: unknown, fallback = ''): string => (typeof v === 'string' ? v : fallback);
const flag = (v: unknown, fallback = false): boolean => (typeof v === 'boolean' ? v : fallback);
const num = (v: unknown, fallback: number): number => (typeof v === 'number' && Number.isFinite(v) ? v : fallback);

/** The form's values for a loaded configuration; every missing field gets its default. */
export function toForm(loaded: Partial<Config> | null | undefined): ConfigForm {
  const c: Loaded = loaded ?? {};
  const parallelism: Record<string, number> =
    c.model_parallelism && typeof c.model_parallelism === 'object'
      ? { ...(c.model_parallelism as Record<string, number>) }
      : { [DEFAULT_ANALYSIS_MODEL]: 3 };
  const analysisModel = text(c.image_analysis_model, DEFAULT_ANALYSIS_MODEL);
  const analysisLimit = parallelism[analysisModel || DEFAULT_ANALYSIS_MODEL];
  return {
    ollama_url: text(c.ollama_url),
    api_key: text(c.api_key),
    selected_model: text(c.selected_model),
    optimization_model: text(c.optimization_model),
    optimization_url: text(c.optimization_url),
    optimization_api_key: text(c.optimization_api_key),
    enable_optimization: flag(c.enable_optimization),
    translation_model: text(c.translation_model, 'llama3'),
    image_analysis_model: analysisModel,
    enable_analysis: flag(c.enable_analysis, true),
    analysis_url: text(c.analysis_url),
    analysis_api_key: text(c.analysis_api_key),
    image_output_format: text(c.image_output_format, 'png'),
    optimize_queue: flag(c.optimize_queue),
    upscale_url: text(c.upscale_url, DEFAULT_UPSCALE_URL),
    upscale_model: text(c.upscale_model, 'realesrgan-x4plus'),
    enable_upscale: flag(c.enable_upscale),
    upscale_timeout: num(c.upscale_timeout, 0),
    enabled_models: Array.isArray(c.enabled_models) ? c.enabled_models.filter((m) => typeof m === 'string') : [],
    active_folder_id: num(c.active_folder_id, 1),
    enable_signing: flag(c.enable_signing),
    max_parallel_jobs: String(num(c.max_parallel_jobs, 4)),
    model_parallelism: parallelism,
    generation_timeout: String(num(c.generation_timeout, 300)),
    image_api_url: text(c.image_api_url),
    image_api_key: text(c.image_api_key),
    enable_image_api: flag(c.enable_image_api),
    image_api_for_all: flag(c.image_api_for_all),
    image_api_kind: imageApiKind(c.image_api_kind),
    image_dir: text(c.image_dir),
    showcase_seeded: flag(c.showcase_seeded),
    embed_settings_text: flag(c.embed_settings_text, true),
    analysis_parallelism: String(analysisLimit !== undefined && analysisLimit > 0 ? analysisLimit : ANALYSIS_PARALLELISM_RANGE.fallback),
  };
}

/** A typed number, or the fallback when the text is not a number. */
export function numberOr(value: string | number, fallback: number): number {
  const s = String(value).trim();
  const n = s === '' ? NaN : Number(s);
  return Number.isFinite(n) ? n : fallback;
}

/** The record SaveConfig receives for the form's values. */
export function toAppConfig(form: ConfigForm): AppConfig {
  const { analysis_parallelism, ...rest } = form;
  const analysisModel = rest.image_analysis_model || DEFAULT_ANALYSIS_MODEL;
  const parallelism = { ...rest.model_parallelism };
  parallelism[analysisModel] = numberOr(analysis_parallelism, ANALYSIS_PARALLELISM_RANGE.fallback);
  return {
    ...rest,
    image_analysis_model: analysisModel,
    enable_analysis: rest.enable_analysis ?? true,
    image_output_format: rest.image_output_format || 'png',
    active_folder_id: rest.active_folder_id || 1,
    max_parallel_jobs: numberOr(rest.max_parallel_jobs, PARALLEL_JOBS_RANGE.fallback),
    generation_timeout: numberOr(rest.generation_timeout, TIMEOUT_RANGE.fallback),
    model_parallelism: parallelism,
  };
}

/** Whether the working copy differs from the saved one, compared as sent. */
export function isDirty(saved: ConfigForm, working: ConfigForm): boolean {
  return JSON.stringify(toAppConfig(saved)) !== JSON.stringify(toAppConfig(working));
}

/**
 * A field message key for a typed number: empty is allowed (it takes the
 * fallback when saved); a number must be whole and within the range.
 */
export function numberProblem(value: string | number, range: { min: number; max: number }): boolean {
  const s = String(value).trim();
  if (s === '') return false;
  const n = Number(s);
  return !Number.isInteger(n) || n < range.min || n > range.max;
}

/** An address the servers can be reached at: http or https, a host, no white space. */
export function isHttpUrl(value: string): boolean {
  const s = value.trim();
  if (s === '' || /\s/.test(s)) return false;
  try {
    const u = new URL(s);
    return (u.protocol === 'http:' || u.protocol === 'https:') && u.hostname !== '';
  } catch {
    return false;
  }
}

/**
 * Model name matching: a name whose last "/" part carries no tag is the same
 * model as that name with ":latest".
 */
export function withTag(name: string): string {
  const last = name.slice(name.lastIndexOf('/') + 1);
  return last.includes(':') ? name : `${name}:latest`;
}

/** The list entry that names the same model, or undefined. */
export function findModel(list: readonly string[], name: string): string | undefined {
  if (!name) return undefined;
  const wanted = withTag(name);
  return list.find((entry) => withTag(entry) === wanted);
}
