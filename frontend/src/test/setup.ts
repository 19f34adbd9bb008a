import '@testing-library/jest-dom/vitest';
import { cleanup } from '@testing-library/react';
import i18next from 'i18next';
import { afterEach, beforeAll, vi } from 'vitest';
import { resetBridgeForTests } from '../api/bridge';
import { initI18n } from '../i18n';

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
