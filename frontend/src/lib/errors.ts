// Turns the reason of a rejected command back into code, message and debug
// detail, and that into the text a notice shows.

export interface ParsedError {
  code: string;
  message: string;
  debug_info?: string;
}

const BRACKETED = /^\[([A-Z_]+)\]\s*([\s\S]*)$/;
const WITH_JSON_DEBUG = /^([\s\S]*?):\s*(\{[\s\S]*\})\s*$/;

function isRecord(v: unknown): v is Record<string, unknown> {
  return typeof v === 'object' && v !== null;
}

function withCode(v: unknown): v is ParsedError {
  return isRecord(v) && typeof v.code === 'string' && v.code !== '';
}

export function parseError(reason: unknown): ParsedError {
  if (reason === undefined || reason === null || reason === '') {
    return { code: 'ERR_UNKNOWN', message: 'An unknown error occurred' };
  }
  if (withCode(reason)) return reason;
  if (typeof reason === 'string') {
    try {
      const json: unknown = JSON.parse(reason);
      if (withCode(json)) return json;
    } catch {
      // not JSON: read it as text below
    }
    const m = BRACKETED.exec(reason);
    if (m) {
      const [, code = '', rest = ''] = m;
      const d = WITH_JSON_DEBUG.exec(rest);
      if (d) return { code, message: d[1] ?? '', debug_info: d[2] ?? '' };
      return { code, message: rest };
    }
    return { code: 'ERR_INTERNAL', message: reason };
  }
  const text = reason instanceof Error ? reason.message : String(reason);
  return { code: 'ERR_UNKNOWN', message: text };
}

/** Looks up the text of an error code, or undefined when the table has none. */
export type ErrorTextLookup = (code: string) => string | undefined;

function debugDetail(debug: string | undefined): string {
  if (!debug) return '';
  try {
    const json: unknown = JSON.parse(debug);
    if (isRecord(json) && 'error' in json && json.error !== undefined && json.error !== null) {
      return typeof json.error === 'string' ? json.error : JSON.stringify(json.error);
    }
  } catch {
    // debug text that is not JSON is not shown
  }
  return '';
}

export function formatError(parsed: ParsedError, errorText: ErrorTextLookup): string {
  const codeText = errorText(parsed.code);
  const joined = [parsed.message, debugDetail(parsed.debug_info)].filter((s) => s !== '').join(' – ');
  if (!codeText) return joined !== '' ? joined : (errorText('ERR_UNKNOWN') ?? 'An unknown error occurred.');
  if (joined !== '' && joined !== codeText) return `${codeText} ${joined}`;
  return codeText;
}
