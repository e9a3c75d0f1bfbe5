import js from '@eslint/js';
import globals from 'globals';
import reactHooks from 'eslint-plugin-react-hooks';
import tseslint from 'typescript-eslint';

// Imports run one way: platform <- foundation <- live / vezorors <- control <- app.
const LAYERS = [
  ['platform', ['foundation', 'live', 'vezorors', 'control', 'app']],
  ['foundation', ['live', 'vezorors', 'control', 'app']],
  ['live', ['control', 'app']],
  ['vezorors', ['control', 'app']],
  ['control', ['app']],
];

const layerRules = LAYERS.map(([folder, above]) => ({
  files: [`src/${folder}/**/*.{ts,tsx}`],
  rules: {
    'no-restricted-imports': [
      'error',
      {
        patterns: above.map((higher) => ({
          group: [`../**/${higher}`, `../**/${higher}/**`],
          message: `${folder} sits below ${higher}: it may not import from it.`,
        })),
      },
    ],
  },
}));

export default tseslint.config(
  { ignores: ['dist', 'node_modules', 'src/**/*.generated.ts'] },
  {
    extends: [js.configs.recommended, ...tseslint.configs.recommended],
    files: ['**/*.{ts,tsx}'],
    languageOptions: { ecmaVersion: 2022, globals: globals.browser },
    plugins: { 'react-hooks': reactHooks },
    rules: {
      ...reactHooks.configs.recommended.rules,
      '@typescript-eslint/no-unused-vars': ['error', { argsIgnorePattern: '^_', varsIgnorePattern: '^_' }],
    },
  },
  ...layerRules,
);
