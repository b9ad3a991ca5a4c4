// The serif font slices of the pages: runs tools/fonts/make_font_slices.py
// over @fontsource-variable/noto-serif-sc (once per input, cached under
// node_modules/.cache), gives the page stylesheets the slices' @font-face
// rules through `@import '@bq/serif-font-faces.css'`, and writes
// reader-font-assets.json, the map from slice file name to the versioned
// file that the back end reads, and reader-font-manifest.json, the slices'
// code point ranges for the back end's generated covers.
//
// The stylesheet refers to the slices by relative url(), so Vite emits each
// slice once as a versioned file under its content hash.

import { execFileSync, spawnSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import { existsSync, mkdirSync, readFileSync, readdirSync, renameSync, rmSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import type { Plugin } from 'vite';

export const FONT_FACES_IMPORT = '@bq/serif-font-faces.css';
export const FONT_ASSET_MAP_FILE = 'reader-font-assets.json';
// The slices' manifest, for the back end's generated covers.
export const FONT_MANIFEST_FILE = 'reader-font-manifest.json';
export const FONT_FAMILY = 'SourceHanSerif';
export const SLICE_COUNT = 34;

export interface FontFace {
  id: string;
  file: string;
  ranges: [number, number][];
  bytes: number;
  sha256: string;
}

export interface FontManifest {
  version: number;
  sourceSha256: string;
  family: string;
  weight: [number, number];
  faces: FontFace[];
}

const hex = (cp: number) => cp.toString(16);

// "U+20-7e,U+a0" from inclusive code point ranges.
export function unicodeRange(ranges: [number, number][]): string {
  return ranges.map(([a, b]) => (a === b ? `U+${hex(a)}` : `U+${hex(a)}-${hex(b)}`)).join(',');
}

// One @font-face rule per slice; `url` gives the address of a slice's file.
export function fontFaceCss(manifest: FontManifest, url: (face: FontFace) => string): string {
  const [lo, hi] = manifest.weight;
  return manifest.faces
    .map(
      (face) =>
        `@font-face{font-family:${manifest.family};font-style:normal;font-weight:${lo} ${hi};` +
        `font-display:block;src:url(${url(face)}) format('woff2');unicode-range:${unicodeRange(face.ranges)}}`,
    )
    .join('\n');
}

// The font slice map: one line, no white space, members in ascending order
// of their values (byte order; the keys are ASCII).
export function fontAssetMapJson(entries: Iterable<[string, string]>): string {
  const sorted = [...entries].sort((a, b) => (a[1] < b[1] ? -1 : a[1] > b[1] ? 1 : 0));
  const map: Record<string, string> = {};
  for (const [file, key] of sorted) {
    if (Object.prototype.hasOwnProperty.call(map, file)) throw new Error(`font slices: ${file} emitted twice`);
    map[file] = key;
  }
  return JSON.stringify(map);
}

// The slice files among the bundle's assets: slice file name -> output key.
// Vite names an asset after its source file, so the slice's own name finds it.
export function sliceAssets(
  manifest: FontManifest,
  assets: { fileName: string; names: readonly string[] }[],
): [string, string][] {
  const wanted = new Set(manifest.faces.map((f) => f.file));
  const found = new Map<string, string>();
  for (const asset of assets) {
    if (!asset.fileName.endsWith('.woff2')) continue;
    for (const name of asset.names) {
      if (!wanted.has(name)) continue;
      const before = found.get(name);
      if (before !== undefined && before !== asset.fileName) {
        throw new Error(`font slices: ${name} was emitted as ${before} and ${asset.fileName}`);
      }
      found.set(name, asset.fileName);
    }
  }
  const missing = [...wanted].filter((n) => !found.has(n));
  if (missing.length) {
    throw new Error(
      `font slices: ${missing.length} slices are not in the bundle (${missing.slice(0, 3).join(', ')}); ` +
        `each page stylesheet must begin with @import '${FONT_FACES_IMPORT}'`,
    );
  }
  return [...found];
}

interface Python {
  exe: string;
  fontTools: string;
}

// The first python3 that has fontTools and brotli: BQ_PYTHON3 alone when it
// is set, else python3 on PATH and then the system's /usr/bin/python3 (the
// Debian packages install there, which a python3 of its own on PATH may not
// see).
function findPython(): Python {
  const forced = process.env.BQ_PYTHON3;
  const candidates = forced ? [forced] : ['python3', '/usr/bin/python3'];
  const tried: string[] = [];
  for (const exe of candidates) {
    const r = spawnSync(exe, ['-c', 'import fontTools, brotli; print(fontTools.version)'], { encoding: 'utf8' });
    if (r.status === 0) return { exe, fontTools: r.stdout.trim() };
    tried.push(`${exe}: ${r.error ? r.error.message : (r.stderr || '').trim().split('\n').pop()}`);
  }
  throw new Error(
    `font slices: no python3 with fontTools and brotli (${tried.join('; ')}). ` +
      `Install python3, python3-fonttools and python3-brotli with scripts/install-deps.sh` +
      (forced ? ', or point BQ_PYTHON3 at a python3 that has them' : ''),
  );
}

function digestInputs(tool: string, sourceDir: string, fontTools: string): string {
  const h = createHash('sha256');
  h.update(`fontTools ${fontTools}\0`);
  h.update(readFileSync(tool));
  h.update(readFileSync(path.join(sourceDir, 'unicode.json')));
  const files = readdirSync(path.join(sourceDir, 'files'))
    .filter((f) => f.endsWith('.woff2'))
    .sort();
  for (const f of files) {
    h.update(`\0${f}\0`);
    h.update(readFileSync(path.join(sourceDir, 'files', f)));
  }
  return h.digest('hex').slice(0, 16);
}

function writeIfChanged(file: string, text: string) {
  if (existsSync(file) && readFileSync(file, 'utf8') === text) return;
  const tmp = `${file}.${process.pid}.tmp`;
  writeFileSync(tmp, text);
  renameSync(tmp, file);
}

// Makes (or finds) the slices for the current inputs; returns their folder
// and manifest.
function ensureSlices(webDir: string, repoDir: string): { dir: string; manifest: FontManifest } {
  const tool = path.join(repoDir, 'tools/fonts/make_font_slices.py');
  const sourceDir = path.join(webDir, 'node_modules/@fontsource-variable/noto-serif-sc');
  if (!existsSync(path.join(sourceDir, 'unicode.json'))) {
    throw new Error(`font slices: ${sourceDir} is missing; run npm ci in ${webDir}`);
  }
  const python = findPython();
  const cacheRoot = path.join(webDir, 'node_modules/.cache/bq-font-slices');
  const dir = path.join(cacheRoot, digestInputs(tool, sourceDir, python.fontTools));
  if (!existsSync(path.join(dir, 'manifest.json'))) {
    mkdirSync(cacheRoot, { recursive: true });
    // Made aside and renamed into place, so a concurrent build or an
    // interrupted run never leaves a half-filled folder under the key.
    const tmp = `${dir}.${process.pid}.tmp`;
    rmSync(tmp, { recursive: true, force: true });
    const args = [tool, '--source', sourceDir, '--out', tmp];
    if (process.env.BQ_FONT_SLICE_JOBS) args.push('--jobs', process.env.BQ_FONT_SLICE_JOBS);
    try {
      execFileSync(python.exe, args, { stdio: ['ignore', 'inherit', 'inherit'] });
    } catch (e) {
      rmSync(tmp, { recursive: true, force: true });
      throw new Error(`font slices: ${path.relative(repoDir, tool)} failed (${(e as Error).message})`);
    }
    try {
      renameSync(tmp, dir);
    } catch (e) {
      rmSync(tmp, { recursive: true, force: true });
      if (!existsSync(path.join(dir, 'manifest.json'))) throw e;
    }
    // Slices of earlier inputs are of no further use.
    for (const entry of readdirSync(cacheRoot)) {
      const old = path.join(cacheRoot, entry);
      if (old !== dir && !entry.endsWith('.tmp')) rmSync(old, { recursive: true, force: true });
    }
  }
  const manifest = JSON.parse(readFileSync(path.join(dir, 'manifest.json'), 'utf8')) as FontManifest;
  if (manifest.faces.length !== SLICE_COUNT) {
    throw new Error(`font slices: ${dir} has ${manifest.faces.length} slices, expected ${SLICE_COUNT}`);
  }
  return { dir, manifest };
}

export function fontSlices(): Plugin {
  let manifest: FontManifest | undefined;
  let facesCss = '';
  let manifestFile = '';
  let licence = '';
  return {
    name: 'bq-font-slices',
    // Unit tests load this configuration too and need no fonts.
    apply: () => !process.env.VITEST,
    config(config) {
      const webDir = path.resolve(config.root ?? process.cwd());
      licence = path.join(webDir, 'node_modules/@fontsource-variable/noto-serif-sc/LICENSE');
      const made = ensureSlices(webDir, path.resolve(webDir, '..'));
      manifest = made.manifest;
      manifestFile = path.join(made.dir, 'manifest.json');
      facesCss = path.join(made.dir, 'faces.css');
      writeIfChanged(
        facesCss,
        `/* Generated by web/build/font_slices.ts. */\n${fontFaceCss(manifest, (f) => `./${f.file}`)}\n`,
      );
      // The CSS @import resolver honours aliases (and no plugin hooks).
      return { resolve: { alias: [{ find: FONT_FACES_IMPORT, replacement: facesCss }] } };
    },
    generateBundle(_options, bundle) {
      if (!manifest) return;
      const assets = Object.values(bundle)
        .filter((o) => o.type === 'asset')
        .map((o) => ({ fileName: o.fileName, names: o.names ?? [] }));
      const slices = sliceAssets(manifest, assets);
      this.emitFile({ type: 'asset', fileName: FONT_ASSET_MAP_FILE, source: fontAssetMapJson(slices) });
      this.emitFile({ type: 'asset', fileName: FONT_MANIFEST_FILE, source: readFileSync(manifestFile) });
      // The font's licence (SIL Open Font License) travels with the slices.
      this.emitFile({
        type: 'asset',
        fileName: 'assets/v1.9.3/licenses/SourceHanSerif-OFL.txt',
        source: readFileSync(licence),
      });
    },
  };
}
