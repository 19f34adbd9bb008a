// Texte zu den Bildservern: Fortschritt, Serverarten und ihre Erkennung, die Warnung
// zu einem Ollama ohne Bildgenerierung und der negative Prompt.
export const servers = {
  progressStep: 'Schritt {step} von {total}',
  progressSecondsLeft: 'noch etwa {seconds} s',
  progressMinutesLeft: 'noch etwa {minutes} min',
  progressFinishing: 'wird abgeschlossen…',
  progressWaitingOnServer: 'Wartet auf den Server ({ahead} davor)',

  imageApiKindLabel: 'Servertyp',
  imageApiKind_auto: 'Automatisch erkennen',
  imageApiKind_openai: 'OpenAI-kompatibel (vLLM-Omni, LocalAI, …)',
  imageApiKind_sdcpp: 'stable-diffusion.cpp (sd-server)',
  imageApiKind_webui: 'WebUI-API (/sdapi/v1: Web-UI, Forge, SD.Next)',
  imageApiKindHint: 'Automatisch erkennen fragt den Server bei jeder Verbindungsprüfung, welche API er anbietet. Wähle einen Typ, um nur diese API zu nutzen.',
  detectServer: 'Erkennen',
  detectedServer: 'Erkannt: {kind}',
  detectedModels: 'Modelle: {count}',
  detectFailed: 'Erkennung fehlgeschlagen',

  ollamaNoImages: 'Online, keine Bilder',
  ollamaNoImagesTip: 'Dieser Ollama-Server kann keine Bilder mehr generieren (entfernt in Ollama 0.32.6). Klicke, um einen Bildserver einzurichten.',
  ollamaNoImagesTitle: 'Dieser Ollama-Server generiert keine Bilder mehr',
  ollamaNoImagesText:
    'Ollama hat die Bildgenerierung in Version 0.32.6 entfernt: Bildmodelle antworten jetzt mit „image generation models are not currently supported“. Text-, Vision- und Übersetzungsmodelle funktionieren weiter. Für Bilder verbinde einen Bildserver, etwa den sd-server von stable-diffusion.cpp oder einen WebUI-artigen Server.',
  ollamaNoImagesStudio: 'Dieser Ollama-Server kann keine Bilder mehr generieren, ein Auftrag für {model} wird daher wahrscheinlich fehlschlagen.',
  ollamaVersion: 'Ollama-Version: {version}',
  openImageServerSettings: 'Bildserver einrichten',

  negativePrompt: 'Negativer Prompt',
  negativePromptPlaceholder: 'Was das Bild nicht zeigen soll…',
  negativePromptHint: 'Nur stable-diffusion.cpp- und WebUI-artige Server nutzen ihn.',
};
