// The page's modules run in the web view; the tests, benchmarks and the
// shell's page bridge have their own globals. The rules are the ones that
// catch real faults: swallowed errors, names nothing reads, names nothing
// defines.
import js from '@eslint/js';
import globals from 'globals';

const faults = {
  'no-empty': 'error',
  'no-unused-vars': ['error', { args: 'none', caughtErrors: 'none' }],
  'no-undef': 'error',
};

export default [
  { ignores: ['build/**', 'node_modules/**'] },
  js.configs.recommended,
  {
    files: ['ui/js/**/*.js'],
    languageOptions: { ecmaVersion: 2022, sourceType: 'module', globals: globals.browser },
    rules: faults,
  },
  {
    // Injected into the page before any module; Qt's web channel defines
    // `qt` and `QWebChannel` there.
    files: ['src/shell/page-bridge.js'],
    languageOptions: {
      ecmaVersion: 2022,
      sourceType: 'script',
      globals: { ...globals.browser, qt: 'readonly', QWebChannel: 'readonly' },
    },
    rules: faults,
  },
  {
    files: ['tests/**/*.mjs', 'bench/**/*.mjs', 'icons/*.mjs', 'eslint.config.mjs'],
    languageOptions: { ecmaVersion: 2022, sourceType: 'module', globals: { ...globals.node, ...globals.browser } },
    rules: faults,
  },
];
