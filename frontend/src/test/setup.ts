import '@testing-library/jest-dom/vitest';
import { cleanup, configure } from '@testing-library/react';
import i18next from 'i18next';
import { afterEach, beforeAll, vi } from 'vitest';
import { resetBridgeForTests } from '../api/bridge';
import { initI18n } from '../i18n';

// Lazily loaded views can take longer than the default second to appear on a machine
// that is busy building; a real fault still fails, only later.
configure({ asyncUtilTimeout: 5000 });

beforeAll(() => {
  if (!i18next.isInitialized) initI18n('en');
});

afterEach(async () => {
  cleanup();
  localStorage.clear();
  resetBridgeForTests();
  vi.unstubAllGlobals();
  vi.useRealTimers();
  await i18next.changeLanguage('en');
});
