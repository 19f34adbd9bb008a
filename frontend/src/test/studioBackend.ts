// The backend double the whole page needs with the Studio open: one folder, two
// sizes, two anchors (one disabled), the image models flux and sdxl, a reachable
// server and an empty queue. Tests override the commands they are about.
import type { OllamaStatus } from '../api/types';
import type { Handlers } from './backend';
import { aConfig, anAnchor, aModelDetails, aSize } from './records';

export const READY: OllamaStatus = { connected: true, is_reachable: true, model_found: true, selected_model: 'flux', version: '0.1' };

export function studioHandlers(over: Handlers = {}): Handlers {
  return {
    GetVersion: () => '1.0.0',
    GetConfig: () => aConfig({ selected_model: 'flux', translation_model: 'llama3' }),
    CheckOllamaConnection: () => READY,
    GetBrandAnchors: () => [
      anAnchor({ id: 1, name: 'Noir', prompt: 'film noir', group: 'Cinematic' }),
      anAnchor({ id: 2, name: 'Hidden', group: 'Cinematic', is_enabled: false }),
    ],
    GetImageSizes: () => [aSize({ id: 3, name: 'Square (1:1)', width: 1024, height: 1024 }), aSize({ id: 4, name: 'Landscape (4:3)', width: 1000, height: 750 })],
    GetModelCapabilities: () => [
      { name: 'flux', is_multimodal: false, families: null },
      { name: 'sdxl', is_multimodal: false, families: null },
    ],
    GetUpscaleCapabilities: () => ({ available: false, upscale_models: [], supported_scales: [4] }),
    GetModelDetails: () => aModelDetails(['image']),
    ListFolders: () => [{ id: 1, name: 'Default', created_at: '' }],
    GetActiveFolderID: () => 1,
    GetQueueState: () => [],
    GetActiveUpscaleJob: () => null,
    QueueGenerateImage: () => 'job-1',
    DetectVariables: () => [],
    ...over,
  };
}
