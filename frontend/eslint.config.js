import tseslint from 'typescript-eslint';
import importPlugin from 'eslint-plugin-import';
import reactHooks from 'eslint-plugin-react-hooks';

const FEATURES = ['studio', 'settings', 'image-details', 'history-debug', 'organizer'];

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
      // Features stay independent: shared parts belong in components/, shell/ or lib/.
      'import/no-restricted-paths': [
        'error',
        {
          zones: [
            ...FEATURES.map((f) => ({
              target: `./src/features/${f}`,
              from: './src/features',
              except: [`./${f}`],
              message: 'Features do not import each other.',
            })),
            { target: ['./src/lib', './src/api'], from: ['./src/shell', './src/features', './src/components'] },
            { target: './src/components', from: ['./src/features'] },
          ],
        },
      ],
    },
  },
);
