// Colour theme: "light" and "dark" apply as they are; "auto" follows the
// system's preferred colour scheme, live, until another theme is chosen.
import { create } from 'zustand';
import { readStored, STORAGE_KEYS, writeStored } from '../lib/storage';

export const THEMES = ['light', 'dark', 'auto'] as const;
export type Theme = (typeof THEMES)[number];

const isTheme = (v: unknown): v is Theme => typeof v === 'string' && (THEMES as readonly string[]).includes(v);

function darkQuery(): MediaQueryList | undefined {
  return typeof window.matchMedia === 'function' ? window.matchMedia('(prefers-color-scheme: dark)') : undefined;
}

function setMode(mode: 'light' | 'dark'): void {
  document.documentElement.setAttribute('data-bs-theme', mode);
}

let stopFollowing: (() => void) | null = null;

function applyTheme(theme: Theme): void {
  stopFollowing?.();
  stopFollowing = null;
  if (theme !== 'auto') {
    setMode(theme);
    return;
  }
  const query = darkQuery();
  setMode(query?.matches ? 'dark' : 'light');
  if (query) {
    const follow = (e: MediaQueryListEvent) => setMode(e.matches ? 'dark' : 'light');
    query.addEventListener('change', follow);
    stopFollowing = () => query.removeEventListener('change', follow);
  }
}

interface ThemeState {
  theme: Theme;
  setTheme: (theme: Theme) => void;
}

export const useTheme = create<ThemeState>((set) => ({
  theme: 'auto',
  setTheme: (theme) => {
    writeStored(STORAGE_KEYS.theme, theme);
    applyTheme(theme);
    set({ theme });
  },
}));

/** Applies the stored theme (default "auto") before the page first draws. */
export function startTheme(): void {
  const stored = readStored(STORAGE_KEYS.theme);
  const theme = isTheme(stored) ? stored : 'auto';
  applyTheme(theme);
  useTheme.setState({ theme });
}
