import { describe, expect, it } from 'vitest';
import { en } from '../i18n/en';
import { formatError, parseError } from './errors';

const englishErrors = (code: string): string | undefined => (en.errors as Record<string, string>)[code];

describe('parseError', () => {
  it.each([
    ['nothing', undefined, { code: 'ERR_UNKNOWN', message: 'An unknown error occurred' }],
    ['a record with a code', { code: 'ERR_VALIDATION', message: 'm' }, { code: 'ERR_VALIDATION', message: 'm' }],
    ['JSON text with a code', '{"code":"ERR_DATABASE","message":"db"}', { code: 'ERR_DATABASE', message: 'db' }],
    ['a bracketed code', '[ERR_VALIDATION] Image analysis is disabled.', { code: 'ERR_VALIDATION', message: 'Image analysis is disabled.' }],
    [
      'a bracketed code with JSON debug info',
      '[ERR_OLLAMA_RESPONSE] Ollama API returned non-OK status for model list: {"error":"x"}',
      { code: 'ERR_OLLAMA_RESPONSE', message: 'Ollama API returned non-OK status for model list', debug_info: '{"error":"x"}' },
    ],
    ['a bracketed code with plain debug text', '[ERR_OLLAMA_CONNECT] no server: refused', { code: 'ERR_OLLAMA_CONNECT', message: 'no server: refused' }],
    ['a plain text', 'tag cannot be empty', { code: 'ERR_INTERNAL', message: 'tag cannot be empty' }],
    ['JSON without a code', '{"message":"x"}', { code: 'ERR_INTERNAL', message: '{"message":"x"}' }],
    ['another value', 42, { code: 'ERR_UNKNOWN', message: '42' }],
    ['an exception', new Error('boom'), { code: 'ERR_UNKNOWN', message: 'boom' }],
  ])('reads %s', (_, reason, expected) => {
    expect(parseError(reason)).toEqual(expected);
  });
});

describe('formatError', () => {
  it.each([
    [
      'joins the code text, message and JSON "error" detail',
      '[ERR_OLLAMA_RESPONSE] Ollama API returned non-OK status for model list: {"error":"x"}',
      'Ollama API returned an error. Check debug details. Ollama API returned non-OK status for model list – x',
    ],
    ['puts the internal text before a plain message', 'tag cannot be empty', 'An internal server error occurred. tag cannot be empty'],
    ['shows the message alone for a code without text', '[ERR_SOMETHING_NEW] it broke', 'it broke'],
    ['shows the unknown text for an unknown code without message', '[ERR_SOMETHING_NEW]', 'An unknown error occurred.'],
    ['does not repeat a message equal to the code text', '[ERR_VALIDATION] Validation failed.', 'Validation failed.'],
    ['shows the code text alone without message', '[ERR_DATABASE]', 'Database error occurred.'],
  ])('%s', (_, reason, expected) => {
    expect(formatError(parseError(reason), englishErrors)).toBe(expected);
  });
});
