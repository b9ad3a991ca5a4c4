/// <reference types="vitest/config" />
import { readFileSync } from 'node:fs';
import { defineConfig } from 'vite';
import { fontSlices } from './build/font_slices';
import { latin1Sources } from './build/latin1_sources';
import { versionedImages } from './build/versioned_images';

// Versioned files live under one folder per application version; the page
// shells (assets/ at the repository root) name the entry modules and the
// stylesheets by fixed ids, so those keep their names, and every other file
// gets an 8-character id of its content.
// The program's version, from the repository's VERSION file (the back end and
// the package read the same file).
const appVersion = readFileSync(new URL('../VERSION', import.meta.url), 'utf8').trim();
const version = `v${appVersion}`;
const dir = `assets/${version}`;

const styleEntries = new Set(['CN1QWkj7', 'BV-ufQpZ', 'DlZQt_MR', 'pBsmSS1P', 'BkDg-o2g', 'Cq3sF7vd'].map((id) => `${id}.css`));

export default defineConfig({
  publicDir: '../assets',
  define: { __BQ_APP_VERSION__: JSON.stringify(appVersion) },
  base: '/',
  esbuild: { jsx: 'automatic', jsxImportSource: 'preact' },
  plugins: [
    fontSlices(),
    versionedImages('../assets/src/assets/random-cover-motion'),
    latin1Sources(),
  ],
  build: {
    outDir: process.env.BQ_FRONTEND_OUT_DIR || 'dist',
    emptyOutDir: true,
    assetsInlineLimit: 0,
    modulePreload: false,
    target: 'es2022',
    cssCodeSplit: true,
    rollupOptions: {
      // Library modules (the Chinese converter) are entries whose exports the
      // pages import later; keep them.
      preserveEntrySignatures: 'exports-only',
      input: {
        D28ueskK: 'src/main/main.tsx',
        DYI8sLzu: 'src/reader/reader.ts',
        VsO2qv7i: 'src/surface/surface.ts',
        Hz7cNv4q: 'src/opencc/opencc.ts',
        CN1QWkj7: 'src/main/main.css',
        'BV-ufQpZ': 'src/icons/icons.css',
        DlZQt_MR: 'src/library/shelf.css',
        pBsmSS1P: 'src/reader/reader.css',
        'BkDg-o2g': 'src/surface/surface.css',
        Cq3sF7vd: 'src/surface/serif_faces.css',
      },
      output: {
        // The surface's own script world is set up before any other of its
        // modules runs, the renderer's shared with the reader page's PDF
        // view among them: in a chunk of its own, which the surface imports
        // first (inlined in the surface's own chunk, it would run after the
        // chunks that chunk imports).
        manualChunks: (id) => (id.endsWith('/src/surface/own_world.ts') ? 'own_world' : undefined),
        entryFileNames: `${dir}/[name].js`,
        chunkFileNames: `${dir}/[hash:8].js`,
        assetFileNames: (info) =>
          (info.names ?? []).some((n) => styleEntries.has(n)) ? `${dir}/[name][extname]` : `${dir}/[hash:8][extname]`,
      },
    },
  },
  test: {
    environment: 'node',
    include: ['src/**/*.test.ts', 'build/**/*.test.ts'],
    setupFiles: ['src/i18n/catalogs_test_support.ts'],
    // A test fails by what it checks: each wait for a state carries its own
    // deadline (up to 15 s) and names what it waited for. The bound on a
    // whole test or hook only catches one that never ends: vitest's own
    // (5 s and 10 s) cut those waits short, and failed a case whose work
    // merely took longer on a loaded machine; speed is the benches' to say.
    testTimeout: 120_000,
    hookTimeout: 120_000,
  },
});
