import type { errors as en } from '../en/errors';

export const errors: Record<keyof typeof en, string> = {
  ERR_UNKNOWN: 'Se ha producido un error desconocido.',
  ERR_DATABASE: 'Se ha producido un error de base de datos.',
  ERR_OLLAMA_CONNECT: 'No se pudo conectar con Ollama. ¿Se está ejecutando en {url}?',
  ERR_OLLAMA_RESPONSE: 'La API de Ollama devolvió un error. Consulta los detalles de depuración.',
  ERR_OLLAMA_DECODE: 'No se pudo interpretar la respuesta de Ollama. Puede que esté mal formada.',
  ERR_OLLAMA_MODEL: 'Error del modelo. Puede que el modelo seleccionado no exista o no sea compatible.',
  ERR_VALIDATION: 'La validación ha fallado.',
  ERR_INTERNAL: 'Se ha producido un error interno del servidor.',
};
