import { describe, expect, it } from 'vitest';
import type { Config } from '../../api/types';
import { aConfig } from '../../test/records';
import { isValidSide, shapeGlyph } from './catalog/sizeRules';
import { type ConfigForm, findModel, imageApiKind, isDirty, isHttpUrl, numberProblem, toAppConfig, toForm, withTag } from './configForm';
import { exportFileName, storeSizeText } from './data/dataRules';
import { backTarget, pageTitle } from './frame/routes';

describe('saving the general page', () => {
  const without = (...keys: (keyof Config)[]) => {
    const c: Partial<Config> = aConfig();
    for (const k of keys) delete c[k];
    return c;
  };
  it.each([
    ['an emptied timeout', { generation_timeout: '' }, 'generation_timeout', 300],
    ['a timeout that is not a number', { generation_timeout: 'abc' }, 'generation_timeout', 300],
    ['a typed timeout', { generation_timeout: ' 600 ' }, 'generation_timeout', 600],
    ['emptied parallel jobs', { max_parallel_jobs: '' }, 'max_parallel_jobs', 1],
    ['parallel jobs that are not a number', { max_parallel_jobs: 'x' }, 'max_parallel_jobs', 1],
    ['an empty output format', { image_output_format: '' }, 'image_output_format', 'png'],
    ['an empty analysis model', { image_analysis_model: '' }, 'image_analysis_model', 'qwen3-vl:4b'],
    ['folder 0', { active_folder_id: 0 }, 'active_folder_id', 1],
  ] as const)('%s is sent as %s', (_, edit, key, sent) => {
    expect(toAppConfig({ ...toForm(aConfig()), ...edit })[key]).toEqual(sent);
  });

  it.each([
    ['translation_model', 'llama3'],
    ['image_analysis_model', 'qwen3-vl:4b'],
    ['enable_analysis', true],
    ['upscale_url', 'http://127.0.0.1:8089/api/v1'],
    ['upscale_model', 'realesrgan-x4plus'],
    ['max_parallel_jobs', 4],
    ['generation_timeout', 300],
    ['enabled_models', []],
    ['api_key', ''],
    ['embed_settings_text', true],
  ] as const)('a configuration without %s stores %j', (key, stored) => {
    expect(toAppConfig(toForm(without(key)))[key]).toEqual(stored);
  });

  it('sets the analysis limit for the analysis model and keeps the other limits', () => {
    const form = toForm(aConfig({ image_analysis_model: 'llava:7b', model_parallelism: { 'x:1': 2 } }));
    expect(form.analysis_parallelism).toBe('1');
    expect(toAppConfig({ ...form, analysis_parallelism: '5' }).model_parallelism).toEqual({ 'x:1': 2, 'llava:7b': 5 });
    expect(toForm(aConfig({ image_analysis_model: 'a', model_parallelism: { a: 3 } })).analysis_parallelism).toBe('3');
  });

  it('sends a masked key back unchanged and every key field present', () => {
    const sent = toAppConfig(toForm({ ...aConfig(), image_api_key: '********' }));
    expect(sent.image_api_key).toBe('********');
    expect(sent).toMatchObject({ api_key: '', optimization_api_key: '', analysis_api_key: '' });
  });
});

describe('dirty detection', () => {
  const saved = toForm(aConfig({ ollama_url: 'http://h:1', enabled_models: ['a'] }));
  it.each([
    ['nothing changed', {}, false],
    ['a text changed', { ollama_url: 'http://h:2' }, true],
    ['a switch changed', { enable_signing: true }, true],
    ['a model ticked', { enabled_models: ['a', 'b'] }, true],
    ['the order of ticked models changed', { enabled_models: [] }, true],
    ['a number typed as it was', { generation_timeout: '300' }, false],
    ['a number emptied where the fallback is the value', { generation_timeout: '' }, false],
    ['a number changed', { max_parallel_jobs: '3' }, true],
  ] as [string, Partial<ConfigForm>, boolean][])('%s: %s', (_, edit, dirty) => {
    expect(isDirty(saved, { ...saved, ...edit })).toBe(dirty);
  });
});

describe('field rules', () => {
  it.each([
    ['http://127.0.0.1:11434', true],
    ['https://example.org/v1', true],
    ['  http://h:1  ', true],
    ['', false],
    ['127.0.0.1:11434', false],
    ['http://exa mple.org', false],
    ['file:///etc/passwd', false],
    ['javascript:alert(1)', false],
    ['ftp://h/', false],
    ['not a url', false],
  ])('the address %j is accepted: %s', (url, ok) => {
    expect(isHttpUrl(url)).toBe(ok);
  });

  it.each([
    ['', false],
    ['30', false],
    ['3600', false],
    ['29', true],
    ['3601', true],
    ['60.5', true],
    ['1e2', false],
  ])('the timeout %j is refused: %s', (value, refused) => {
    expect(numberProblem(value, { min: 30, max: 3600 })).toBe(refused);
  });

  it.each([
    [256, true],
    [288, true],
    [4096, true],
    [250, false],
    [4100, false],
    [1000, false],
    [4128, false],
    ['', false],
    ['abc', false],
    [512.5, false],
  ])('the size side %j is accepted: %s', (side, ok) => {
    expect(isValidSide(side)).toBe(ok);
  });

  it.each([
    [1024, 1024, '■'],
    [1344, 768, '▭'],
    [768, 1344, '▮'],
  ])('%i x %i is drawn as %s', (w, h, glyph) => {
    expect(shapeGlyph(w, h)).toBe(glyph);
  });
});

describe('model name matching', () => {
  it.each([
    ['llava', 'llava:latest'],
    ['llava:7b', 'llava:7b'],
    ['x/z-image-turbo', 'x/z-image-turbo:latest'],
    ['host:5000/library/llava', 'host:5000/library/llava:latest'],
  ])('%s is compared as %s', (name, tagged) => {
    expect(withTag(name)).toBe(tagged);
  });

  it.each([
    [['qwen3-vl:latest', 'llava:7b'], 'qwen3-vl', 'qwen3-vl:latest'],
    [['qwen3-vl', 'llava:7b'], 'qwen3-vl:latest', 'qwen3-vl'],
    [['qwen3-vl:4b'], 'qwen3-vl', undefined],
    [['llava:7b'], '', undefined],
  ])('in %j the model %j is %j', (list, name, found) => {
    expect(findModel(list, name)).toBe(found);
  });
});

describe('data page texts', () => {
  it('offers the export file name with the UTC date', () => {
    expect(exportFileName(new Date(Date.UTC(2025, 2, 5, 12)))).toBe('brk_history_export_20250305.json');
    // Late on 4 March in a zone west of UTC is 5 March in UTC.
    expect(exportFileName(new Date('2025-03-04T23:30:00-05:00'))).toBe('brk_history_export_20250305.json');
  });

  it.each([
    [0, '0 KB'],
    [1536, '2 KB'],
    [1024 ** 2 - 1, '1024 KB'],
    [1024 ** 2 * 1.5, '1.5 MB'],
    [1024 ** 3 * 2.345, '2.35 GB'],
  ])('%i bytes show as %s', (bytes, text) => {
    expect(storeSizeText(bytes)).toBe(text);
  });
});

describe('settings frame', () => {
  it.each([
    ['ollama', 'ollamaSettingsLabel'],
    ['server-models', 'serverModelsSettingsLabel'],
    ['general', 'general'],
    ['data', 'dataManagement'],
    ['image-api', 'imageApiSettingsLabel'],
  ])('the page %s is titled %s', (page, key) => {
    expect(pageTitle(page)).toBe(key);
  });

  it.each([
    [undefined, '/settings', 'bi-house'],
    ['general', '/settings', 'bi-arrow-left'],
    ['server-models', '/settings', 'bi-arrow-left'],
    ['upscale', '/settings/server-models', 'bi-arrow-left'],
    ['translation', '/settings/server-models', 'bi-arrow-left'],
  ])('the back button of %s leads to %s', (page, to, icon) => {
    expect(backTarget(page)).toMatchObject({ to, icon });
  });
});

describe('the image server type', () => {
  it.each([
    [undefined, 'auto'],
    ['', 'auto'],
    ['sdcpp', 'sdcpp'],
    ['webui', 'webui'],
    ['openai', 'openai'],
    ['comfyui', 'auto'],
    [3, 'auto'],
  ])('a stored %j is offered as %s, and saved as that', (stored, kind) => {
    expect(imageApiKind(stored)).toBe(kind);
    expect(toAppConfig(toForm({ ...aConfig(), image_api_kind: stored as never })).image_api_kind).toBe(kind);
  });
});
