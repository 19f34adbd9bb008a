// Titles and back targets of the settings routes.
import type { MessageKey } from '../../../i18n';

/** The settings pages by route part; the first part a route contains names its title. */
export const PAGE_TITLES: readonly (readonly [string, MessageKey])[] = [
  ['ollama', 'ollamaSettingsLabel'],
  ['upscale', 'upscaleSettingsLabel'],
  ['image-api', 'imageApiSettingsLabel'],
  ['analysis', 'imageAnalysisSettingsLabel'],
  ['optimization', 'promptImprovementSettingsLabel'],
  ['translation', 'translationSettingsLabel'],
  ['server-models', 'serverModelsSettingsLabel'],
  ['general', 'general'],
  ['anchors', 'brandAnchorLabel'],
  ['sizes', 'imageSizeLabel'],
  ['data', 'dataManagement'],
];

export const SERVER_PAGES = ['ollama', 'upscale', 'image-api', 'analysis', 'optimization', 'translation'];

export function pageTitle(route: string): MessageKey | undefined {
  return PAGE_TITLES.find(([part]) => route.includes(part))?.[1];
}

/** Where the frame's back button leads, with its label and icon. */
export function backTarget(page: string | undefined): { to: string; label: MessageKey; icon: string } {
  if (page === undefined) return { to: '/settings', label: 'settings', icon: 'bi-house' };
  if (SERVER_PAGES.includes(page)) return { to: '/settings/server-models', label: 'serverModelsSettingsLabel', icon: 'bi-arrow-left' };
  return { to: '/settings', label: 'settings', icon: 'bi-arrow-left' };
}
