// Textos sobre los servidores de imágenes: el progreso, los tipos de servidor y su
// detección, el aviso de un Ollama sin generación de imágenes y el prompt negativo.
export const servers = {
  progressStep: 'Paso {step} de {total}',
  progressSecondsLeft: 'quedan unos {seconds} s',
  progressMinutesLeft: 'quedan unos {minutes} min',
  progressFinishing: 'terminando…',
  progressWaitingOnServer: 'Esperando al servidor ({ahead} por delante)',

  imageApiKindLabel: 'Tipo de servidor',
  imageApiKind_auto: 'Detectar automáticamente',
  imageApiKind_openai: 'Compatible con OpenAI (vLLM-Omni, LocalAI, …)',
  imageApiKind_sdcpp: 'stable-diffusion.cpp (sd-server)',
  imageApiKind_webui: 'API WebUI (/sdapi/v1: web UI, Forge, SD.Next)',
  imageApiKindHint: 'La detección automática pregunta al servidor qué API ofrece en cada comprobación de conexión. Elige un tipo para usar solo esa API.',
  detectServer: 'Detectar',
  detectedServer: 'Detectado: {kind}',
  detectedModels: 'Modelos: {count}',
  detectFailed: 'La detección ha fallado',

  ollamaNoImages: 'En línea, sin imágenes',
  ollamaNoImagesTip: 'Este servidor Ollama ya no puede generar imágenes (se eliminó en Ollama 0.32.6). Haz clic para configurar un servidor de imágenes.',
  ollamaNoImagesTitle: 'Este servidor Ollama ya no genera imágenes',
  ollamaNoImagesText:
    'Ollama eliminó la generación de imágenes en la versión 0.32.6: los modelos de imagen responden ahora «image generation models are not currently supported». Los modelos de texto, visión y traducción siguen funcionando. Para imágenes, conecta un servidor de imágenes como el sd-server de stable-diffusion.cpp o un servidor de estilo WebUI.',
  ollamaNoImagesStudio: 'Este servidor Ollama ya no puede generar imágenes, así que un trabajo para {model} probablemente fallará.',
  ollamaVersion: 'Versión de Ollama: {version}',
  openImageServerSettings: 'Configurar un servidor de imágenes',

  negativePrompt: 'Prompt negativo',
  negativePromptPlaceholder: 'Lo que la imagen no debe mostrar…',
  negativePromptHint: 'Solo lo usan stable-diffusion.cpp y los servidores de estilo WebUI.',
};
