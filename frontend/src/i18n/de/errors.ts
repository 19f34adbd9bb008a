import type { errors as en } from '../en/errors';

export const errors: Record<keyof typeof en, string> = {
  ERR_UNKNOWN: 'Ein unbekannter Fehler ist aufgetreten.',
  ERR_DATABASE: 'Ein Datenbankfehler ist aufgetreten.',
  ERR_OLLAMA_CONNECT: 'Verbindung zu Ollama fehlgeschlagen. Läuft es unter {url}?',
  ERR_OLLAMA_RESPONSE: 'Die Ollama-API hat einen Fehler gemeldet. Siehe Debug-Details.',
  ERR_OLLAMA_DECODE: 'Die Antwort von Ollama konnte nicht gelesen werden. Sie ist möglicherweise fehlerhaft.',
  ERR_OLLAMA_MODEL: 'Modellfehler. Das gewählte Modell existiert möglicherweise nicht oder ist nicht kompatibel.',
  ERR_VALIDATION: 'Überprüfung fehlgeschlagen.',
  ERR_INTERNAL: 'Ein interner Serverfehler ist aufgetreten.',
};
