// One text per error code that the backend (or the page itself) reports.
export const errors = {
  ERR_UNKNOWN: 'An unknown error occurred.',
  ERR_DATABASE: 'Database error occurred.',
  ERR_OLLAMA_CONNECT: 'Failed to connect to Ollama. Is it running at {url}?',
  ERR_OLLAMA_RESPONSE: 'Ollama API returned an error. Check debug details.',
  ERR_OLLAMA_DECODE: 'Failed to decode Ollama response. It might be malformed.',
  ERR_OLLAMA_MODEL: 'Model error. The selected model might not exist or be incompatible.',
  ERR_VALIDATION: 'Validation failed.',
  ERR_INTERNAL: 'An internal server error occurred.',
};
