/// <reference types="vitest/config" />
import { readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { defineConfig, type Plugin } from 'vite';
import { fontSlices } from './build/font_slices';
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

// foliate-js's view loads its paginator, its fixed layout, its highlight
// overlay and its note pop-ups by relative paths; the renderer's own versions
// of them stand in (the fixed pages under the element name the view makes). Its modules read and write places through
// './epubcfi.js', which is the renderer's own for all of them too, so that
// every place is made and read by one implementation.
function rendererForks(): Plugin {
  const forks: Record<string, string> = {
    './paginator.js': fileURLToPath(new URL('./src/surface/renderer/paginator_route.ts', import.meta.url)),
    './fixed-layout.js': fileURLToPath(new URL('./src/surface/renderer/fixed_pages_old_name.ts', import.meta.url)),
    './overlayer.js': fileURLToPath(new URL('./src/surface/renderer/highlight_overlay.ts', import.meta.url)),
    './footnotes.js': fileURLToPath(new URL('./src/surface/renderer/footnote_popups.ts', import.meta.url)),
    './epubcfi.js': fileURLToPath(new URL('./src/surface/renderer/epub_cfi.ts', import.meta.url)),
  };
  return {
    name: 'brindlequay-renderer-forks',
    enforce: 'pre',
    resolveId(source, importer) {
      if (Object.hasOwn(forks, source) && importer && /foliate-js[\\/][^\\/]+\.js$/.test(importer)) return forks[source];
      return null;
    },
  };
}

const styleEntries = new Set(['CN1QWkj7', 'BV-ufQpZ', 'DlZQt_MR', 'pBsmSS1P', 'BkDg-o2g'].map((id) => `${id}.css`));

export default defineConfig({
  publicDir: '../assets',
  define: { __BQ_APP_VERSION__: JSON.stringify(appVersion) },
  base: '/',
  esbuild: { jsx: 'automatic', jsxImportSource: 'preact' },
  plugins: [
    rendererForks(),
    fontSlices(),
    versionedImages('../assets/src/assets/random-cover-motion'),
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
      },
      output: {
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
  },
});
