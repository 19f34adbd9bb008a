import { readdirSync } from 'node:fs';
import tseslint from 'typescript-eslint';
import importPlugin from 'eslint-plugin-import';
import reactHooks from 'eslint-plugin-react-hooks';

// Every folder under src/features is a feature; none is listed by hand, so a new
// feature is fenced in the moment it exists.
const FEATURES = readdirSync(new URL('./src/features', import.meta.url), { withFileTypes: true })
  .filter((d) => d.isDirectory())
  .map((d) => d.name);

export default tseslint.config(
  { ignores: ['dist', 'src/api/commands.gen.ts'] },
  ...tseslint.configs.recommended,
  {
    files: ['src/**/*.{ts,tsx}'],
    plugins: { import: importPlugin, 'react-hooks': reactHooks },
    settings: {
      'import/parsers': { '@typescript-eslint/parser': ['.ts', '.tsx'] },
      'import/resolver': { node: { extensions: ['.ts', '.tsx', '.js'] } },
    },
    rules: {
      'react-hooks/rules-of-hooks': 'error',
      'react-hooks/exhaustive-deps': 'warn',
      'import/no-cycle': 'error',
      '@typescript-eslint/no-unused-vars': ['error', { argsIgnorePattern: '^_', varsIgnorePattern: '^_' }],
      // Layers: app/ composes features; features use shell/, components/, lib/,
      // api/ and i18n/, never each other or app/; page-wide code uses no feature.
      'import/no-restricted-paths': [
        'error',
        {
          zones: [
            ...FEATURES.map((f) => ({
              target: `./src/features/${f}`,
              from: ['./src/features', './src/app'],
              except: [`./${f}`],
              message: 'Features do not import each other or the app layer; share through shell/, components/ or lib/.',
            })),
            {
              target: ['./src/shell', './src/components', './src/i18n'],
              from: ['./src/features', './src/app'],
              message: 'Page-wide code does not depend on views.',
            },
            { target: ['./src/lib', './src/api'], from: ['./src/shell', './src/features', './src/components', './src/app'] },
          ],
        },
      ],
      // Outside the app layer, a feature is reached through its index.ts only.
      'no-restricted-imports': [
        'error',
        { patterns: [{ regex: '^\\.\\./features/[^/]+/.+', message: 'Import a feature through its index.ts.' }] },
      ],
    },
  },
  {
    files: ['src/**/*.test.{ts,tsx}', 'src/test/**'],
    rules: { 'no-restricted-imports': 'off' },
  },
);
