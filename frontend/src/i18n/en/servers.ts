// Texts about the image servers: the progress of a running job, the image server
// kinds and their detection, the warning about an Ollama without image
// generation, and the negative prompt.
export const servers = {
  progressStep: 'Step {step} of {total}',
  progressSecondsLeft: 'about {seconds} s left',
  progressMinutesLeft: 'about {minutes} min left',
  progressFinishing: 'finishing…',
  progressWaitingOnServer: 'Waiting on the server ({ahead} ahead)',

  imageApiKindLabel: 'Server type',
  imageApiKind_auto: 'Auto-detect',
  imageApiKind_openai: 'OpenAI-compatible (vLLM-Omni, LocalAI, …)',
  imageApiKind_sdcpp: 'stable-diffusion.cpp (sd-server)',
  imageApiKind_webui: 'WebUI API (/sdapi/v1: web UI, Forge, SD.Next)',
  imageApiKindHint: 'Auto-detect asks the server which API it offers at every connection check. Choose a type to use that API only.',
  detectServer: 'Detect',
  detectedServer: 'Detected: {kind}',
  detectedModels: 'Models: {count}',
  detectFailed: 'Detection failed',

  ollamaNoImages: 'Online, no images',
  ollamaNoImagesTip: 'This Ollama server can no longer generate images (removed in Ollama 0.32.6). Click to set up an image server.',
  ollamaNoImagesTitle: 'This Ollama server no longer generates images',
  ollamaNoImagesText:
    'Ollama removed image generation in version 0.32.6: image models now answer "image generation models are not currently supported". Text, vision and translation models keep working. For images, connect an image server such as stable-diffusion.cpp’s sd-server or a WebUI-style server.',
  ollamaNoImagesStudio: 'This Ollama server can no longer generate images, so a job for {model} will most likely fail.',
  ollamaVersion: 'Ollama version: {version}',
  openImageServerSettings: 'Set up an image server',

  negativePrompt: 'Negative prompt',
  negativePromptPlaceholder: 'What the image should not show…',
  negativePromptHint: 'Only stable-diffusion.cpp and WebUI-style servers use it.',
};
