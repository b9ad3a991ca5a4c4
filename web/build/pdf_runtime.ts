// The PDF runtime folder (assets/<version>/vendor/pdfjs/): PDF.js's renderer
// and worker in their modern and compatibility builds, the worker followed by
// our start-up entry, the text and annotation layer styles cut from PDF.js's
// viewer stylesheet, the character maps, colour profile, standard fonts and
// decoders, and runtime-manifest.json listing every other file with its
// length and SHA-256. The folder's layout is fixed: the build stops when
// pdfjs-dist does not yield exactly the expected files.

import { createHash } from 'node:crypto';
import { readFileSync, readdirSync, statSync } from 'node:fs';
import { createRequire } from 'node:module';
import path from 'node:path';
import { build as esbuild } from 'esbuild';
import type { Plugin } from 'vite';
import { PDFJS_RUNTIME_VERSION } from '../src/pdf/worker_contract';

export const RUNTIME_MANIFEST = 'runtime-manifest.json';
export const RUNTIME_FILE_COUNT = 208;

export interface RuntimeFile {
  path: string; // relative to the folder, "/"-separated
  bytes: Uint8Array;
}

export interface RuntimeManifestEntry {
  path: string;
  bytes: number;
  sha256: string;
}

export interface RuntimeManifest {
  schemaVersion: 1;
  component: 'pdfjs';
  version: string;
  includeSourceMaps: false;
  buildId: string;
  files: RuntimeManifestEntry[];
}

const TOP_LEVEL = [
  'annotation_layer_builder.css',
  'pdf.mjs',
  'pdf.renderer.compat.js',
  'pdf.worker.compat.js',
  'pdf.worker.mjs',
  'text_layer_builder.css',
];
const WASM_FILES = [
  'jbig2.wasm',
  'jbig2_nowasm_fallback.js',
  'openjpeg.wasm',
  'openjpeg_nowasm_fallback.js',
  'qcms_bg.wasm',
  'quickjs-eval.js',
  'quickjs-eval.wasm',
];
const ICC_PROFILE = 'CGATS001Compat-v2-micro.icc';

const byteOrder = (a: string, b: string) => (a < b ? -1 : a > b ? 1 : 0);
const isLicence = (name: string) => name === 'LICENSE' || name.startsWith('LICENSE_');

// What is wrong with a folder of these paths; empty when it has the fixed layout.
export function runtimeLayoutProblems(paths: readonly string[]): string[] {
  const problems: string[] = [];
  const seen = new Set<string>();
  const groups = new Map<string, string[]>();
  for (const p of paths) {
    if (seen.has(p)) problems.push(`${p} is listed twice`);
    seen.add(p);
    if (p === RUNTIME_MANIFEST) problems.push(`the manifest must not list itself`);
    if (p.endsWith('.map')) problems.push(`${p}: source maps are not shipped`);
    const slash = p.indexOf('/');
    const group = slash < 0 ? '' : p.slice(0, slash);
    const name = slash < 0 ? p : p.slice(slash + 1);
    if (name.includes('/') || name === '') problems.push(`${p}: unexpected nesting`);
    if (!groups.has(group)) groups.set(group, []);
    groups.get(group)!.push(name);
  }
  const count = (group: string, test: (name: string) => boolean) => (groups.get(group) ?? []).filter(test).length;
  const expectCount = (what: string, actual: number, expected: number) => {
    if (actual !== expected) problems.push(`${what}: ${actual} found, ${expected} expected`);
  };
  const expectNames = (group: string, names: readonly string[]) => {
    for (const name of names) {
      if (!(groups.get(group) ?? []).includes(name)) problems.push(`${group ? `${group}/` : ''}${name} is missing`);
    }
  };
  for (const group of groups.keys()) {
    if (!['', 'cmaps', 'iccs', 'standard_fonts', 'wasm'].includes(group)) problems.push(`unexpected folder ${group}/`);
  }
  expectNames('', TOP_LEVEL);
  expectCount('top-level files', count('', () => true), TOP_LEVEL.length);
  expectCount('cmaps/*.bcmap', count('cmaps', (n) => n.endsWith('.bcmap')), 168);
  expectNames('cmaps', ['LICENSE']);
  expectCount('cmaps/', count('cmaps', () => true), 169);
  expectNames('iccs', [ICC_PROFILE, 'LICENSE']);
  expectCount('iccs/', count('iccs', () => true), 2);
  expectCount('standard_fonts/*.pfb', count('standard_fonts', (n) => n.endsWith('.pfb')), 10);
  expectCount('standard_fonts/*.ttf', count('standard_fonts', (n) => n.endsWith('.ttf')), 4);
  expectCount('standard_fonts/ licences', count('standard_fonts', isLicence), 2);
  expectCount('standard_fonts/', count('standard_fonts', () => true), 16);
  expectNames('wasm', WASM_FILES);
  expectCount('wasm/ licences', count('wasm', isLicence), 8);
  expectCount('wasm/', count('wasm', () => true), 15);
  expectCount('files', paths.length, RUNTIME_FILE_COUNT);
  return problems;
}

const sha256Hex = (bytes: Uint8Array | string) => createHash('sha256').update(bytes).digest('hex');

// The manifest of the folder's files (sorted by path in byte order) and its
// text. The build id is the SHA-256 of the lines "<path> <sha256>\n".
// Throws, naming every problem, when the files are not the fixed layout.
export function buildRuntimeManifest(files: readonly RuntimeFile[], version: string): { manifest: RuntimeManifest; text: string } {
  const problems = runtimeLayoutProblems(files.map((f) => f.path));
  if (problems.length > 0) {
    throw new Error(`pdf runtime: the folder does not have its fixed layout:\n  ${problems.join('\n  ')}`);
  }
  const entries = files
    .map((f) => ({ path: f.path, bytes: f.bytes.byteLength, sha256: sha256Hex(f.bytes) }))
    .sort((a, b) => byteOrder(a.path, b.path));
  const manifest: RuntimeManifest = {
    schemaVersion: 1,
    component: 'pdfjs',
    version,
    includeSourceMaps: false,
    buildId: sha256Hex(entries.map((e) => `${e.path} ${e.sha256}\n`).join('')),
    files: entries,
  };
  return { manifest, text: `${JSON.stringify(manifest, null, 2)}\n` };
}

// The top-level rule blocks of `css` whose selector is exactly one of
// `selectors`, in source order, each taken whole (nested rules included).
// Only the first block of each selector is taken: later ones in PDF.js's
// viewer stylesheet belong to its editor.
export function extractLayerRules(css: string, selectors: readonly string[]): string {
  const blocks: string[] = [];
  const taken = new Set<string>();
  let i = 0;
  let start = 0;
  let depth = 0;
  while (i < css.length) {
    const c = css[i];
    if (c === '/' && css[i + 1] === '*') {
      const end = css.indexOf('*/', i + 2);
      if (end < 0) throw new Error('pdf runtime: unterminated comment in the viewer stylesheet');
      if (depth === 0) start = end + 2;
      i = end + 2;
      continue;
    }
    if (c === '"' || c === "'") {
      let j = i + 1;
      while (j < css.length && css[j] !== c) j += css[j] === '\\' ? 2 : 1;
      i = j + 1;
      continue;
    }
    if (c === '{') depth++;
    else if (c === '}') {
      depth--;
      if (depth < 0) throw new Error('pdf runtime: unbalanced braces in the viewer stylesheet');
      if (depth === 0) {
        const block = css.slice(start, i + 1).trim();
        const selector = block.slice(0, block.indexOf('{')).trim();
        if (selectors.includes(selector) && !taken.has(selector)) {
          taken.add(selector);
          blocks.push(block);
        }
        start = i + 1;
      }
    } else if (c === ';' && depth === 0) start = i + 1;
    i++;
  }
  if (depth !== 0) throw new Error('pdf runtime: unbalanced braces in the viewer stylesheet');
  const missing = selectors.filter((s) => !taken.has(s));
  if (missing.length > 0) throw new Error(`pdf runtime: no ${missing.join(', ')} rules in the viewer stylesheet`);
  return `${blocks.join('\n\n')}\n`;
}

const SOURCE_MAP_COMMENT = /\n?\/\/# sourceMappingURL=[^\n]*\s*$/;

// A script without its trailing source-map comment: the maps are not shipped.
function withoutSourceMap(name: string, text: string): string {
  const out = text.replace(SOURCE_MAP_COMMENT, '\n');
  if (out.includes('//# sourceMappingURL=')) throw new Error(`pdf runtime: ${name} names a source map`);
  return out;
}

function listFolder(dir: string): string[] {
  return readdirSync(dir)
    .filter((name) => statSync(path.join(dir, name)).isFile())
    .sort(byteOrder);
}

// The folder's files from an installed pdfjs-dist and the compiled worker entry.
export function collectRuntimeFiles(pdfjsRoot: string, workerEntry: string): RuntimeFile[] {
  const encoder = new TextEncoder();
  const text = (rel: string) => readFileSync(path.join(pdfjsRoot, rel), 'utf8');
  const script = (rel: string) => withoutSourceMap(rel, text(rel));
  const viewerCss = text('web/pdf_viewer.css');
  const files: RuntimeFile[] = [
    { path: 'pdf.mjs', bytes: encoder.encode(script('build/pdf.mjs')) },
    { path: 'pdf.worker.mjs', bytes: encoder.encode(script('build/pdf.worker.mjs')) },
    // The renderer and the worker start for each document: their minified
    // builds are about half the bytes to read and parse.
    { path: 'pdf.renderer.compat.js', bytes: encoder.encode(script('legacy/build/pdf.renderer.min.mjs')) },
    { path: 'pdf.worker.compat.js', bytes: encoder.encode(`${script('legacy/build/pdf.worker.min.mjs')}\n${workerEntry}`) },
    { path: 'text_layer_builder.css', bytes: encoder.encode(extractLayerRules(viewerCss, ['.textLayer', '.textLayerImages'])) },
    { path: 'annotation_layer_builder.css', bytes: encoder.encode(extractLayerRules(viewerCss, ['.annotationLayer'])) },
  ];
  for (const folder of ['cmaps', 'iccs', 'standard_fonts', 'wasm']) {
    for (const name of listFolder(path.join(pdfjsRoot, folder))) {
      const rel = `${folder}/${name}`;
      const raw = readFileSync(path.join(pdfjsRoot, rel));
      const bytes = name.endsWith('.js') ? encoder.encode(withoutSourceMap(rel, raw.toString('utf8'))) : new Uint8Array(raw);
      files.push({ path: rel, bytes });
    }
  }
  return files;
}

// The worker's start-up entry as one self-contained script.
async function compileWorkerEntry(entry: string): Promise<string> {
  const result = await esbuild({
    entryPoints: [entry],
    bundle: true,
    format: 'iife',
    target: 'es2020',
    write: false,
    legalComments: 'none',
    logLevel: 'silent',
  });
  return result.outputFiles[0].text;
}

export interface PdfRuntimeOptions {
  // The folder in the build output, e.g. "assets/v1.9.3/vendor/pdfjs".
  dir: string;
}

export function pdfRuntime(options: PdfRuntimeOptions): Plugin {
  let root = process.cwd();
  return {
    name: 'bq-pdf-runtime',
    apply: 'build',
    configResolved(config) {
      root = config.root;
    },
    async generateBundle() {
      const require = createRequire(path.join(root, 'package.json'));
      const pdfjsRoot = path.dirname(require.resolve('pdfjs-dist/package.json'));
      const installed = JSON.parse(readFileSync(path.join(pdfjsRoot, 'package.json'), 'utf8')).version;
      if (installed !== PDFJS_RUNTIME_VERSION) {
        this.error(`pdf runtime: pdfjs-dist ${installed} is installed, ${PDFJS_RUNTIME_VERSION} is required`);
      }
      const entry = await compileWorkerEntry(path.join(root, 'src/pdf/worker_entry.ts'));
      let files: RuntimeFile[];
      let manifestText: string;
      try {
        files = collectRuntimeFiles(pdfjsRoot, entry);
        manifestText = buildRuntimeManifest(files, installed).text;
      } catch (error) {
        this.error(error instanceof Error ? error.message : String(error));
      }
      for (const file of files) {
        this.emitFile({ type: 'asset', fileName: `${options.dir}/${file.path}`, source: file.bytes });
      }
      this.emitFile({ type: 'asset', fileName: `${options.dir}/${RUNTIME_MANIFEST}`, source: manifestText });
    },
  };
}
