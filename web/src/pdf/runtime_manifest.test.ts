import { createHash } from 'node:crypto';
import { describe, expect, it } from 'vitest';
import {
  RUNTIME_FILE_COUNT,
  buildRuntimeManifest,
  extractLayerRules,
  runtimeLayoutProblems,
  type RuntimeFile,
} from '../../build/pdf_runtime';

// The folder's fixed layout, with made-up names where only counts matter.
function layout(): string[] {
  const paths = [
    'pdf.mjs',
    'pdf.worker.mjs',
    'pdf.renderer.compat.js',
    'pdf.worker.compat.js',
    'text_layer_builder.css',
    'annotation_layer_builder.css',
    'cmaps/LICENSE',
    'iccs/CGATS001Compat-v2-micro.icc',
    'iccs/LICENSE',
  ];
  for (let i = 0; i < 168; i++) paths.push(`cmaps/Map-${i}.bcmap`);
  for (let i = 0; i < 10; i++) paths.push(`standard_fonts/Font${i}.pfb`);
  for (let i = 0; i < 4; i++) paths.push(`standard_fonts/Sans${i}.ttf`);
  paths.push('standard_fonts/LICENSE_FOXIT', 'standard_fonts/LICENSE_LIBERATION');
  paths.push(
    'wasm/jbig2.wasm',
    'wasm/openjpeg.wasm',
    'wasm/qcms_bg.wasm',
    'wasm/quickjs-eval.wasm',
    'wasm/quickjs-eval.js',
    'wasm/jbig2_nowasm_fallback.js',
    'wasm/openjpeg_nowasm_fallback.js',
  );
  for (const l of ['JBIG2', 'OPENJPEG', 'QCMS', 'QUICKJS', 'PDFJS_JBIG2', 'PDFJS_OPENJPEG', 'PDFJS_QCMS', 'PDFJS_QUICKJS']) {
    paths.push(`wasm/LICENSE_${l}`);
  }
  return paths;
}

const files = (paths: string[]): RuntimeFile[] => paths.map((path) => ({ path, bytes: new TextEncoder().encode(`bytes of ${path}`) }));

describe('runtime manifest', () => {
  it('lists every file sorted by path with its length and SHA-256 under a build id of the list', () => {
    const paths = layout();
    expect(paths).toHaveLength(RUNTIME_FILE_COUNT);
    const { manifest, text } = buildRuntimeManifest(files(paths), '6.5.438');
    expect(Object.keys(manifest)).toEqual(['schemaVersion', 'component', 'version', 'includeSourceMaps', 'buildId', 'files']);
    expect(manifest).toMatchObject({ schemaVersion: 1, component: 'pdfjs', version: '6.5.438', includeSourceMaps: false });
    expect(manifest.files).toHaveLength(208);
    const sorted = [...paths].sort((a, b) => (a < b ? -1 : 1));
    expect(manifest.files.map((f) => f.path)).toEqual(sorted);
    const entry = manifest.files.find((f) => f.path === 'cmaps/LICENSE')!;
    expect(entry).toEqual({
      path: 'cmaps/LICENSE',
      bytes: 'bytes of cmaps/LICENSE'.length,
      sha256: createHash('sha256').update('bytes of cmaps/LICENSE').digest('hex'),
    });
    expect(manifest.buildId).toMatch(/^[0-9a-f]{64}$/);
    expect(JSON.parse(text)).toEqual(manifest);

    // The id depends on the contents, not on the order files were found in.
    expect(buildRuntimeManifest(files([...paths].reverse()), '6.5.438').manifest.buildId).toBe(manifest.buildId);
    const changed = files(paths);
    changed[0] = { path: changed[0].path, bytes: new Uint8Array([1]) };
    expect(buildRuntimeManifest(changed, '6.5.438').manifest.buildId).not.toBe(manifest.buildId);
  });

  it.each<[string, (paths: string[]) => string[], string[]]>([
    [
      'a missing character map',
      (p) => p.filter((x) => x !== 'cmaps/Map-7.bcmap'),
      ['cmaps/*.bcmap: 167 found, 168 expected', 'cmaps/: 168 found, 169 expected', 'files: 207 found, 208 expected'],
    ],
    [
      'a source map',
      (p) => [...p.filter((x) => x !== 'pdf.mjs'), 'pdf.mjs.map'],
      ['pdf.mjs.map: source maps are not shipped', 'pdf.mjs is missing'],
    ],
    ['the manifest itself', (p) => [...p, 'runtime-manifest.json'], ['the manifest must not list itself']],
    ['a duplicate', (p) => [...p, 'iccs/LICENSE'], ['iccs/LICENSE is listed twice']],
    ['another folder', (p) => [...p, 'images/a.svg'], ['unexpected folder images/']],
    [
      'a missing decoder',
      (p) => p.filter((x) => x !== 'wasm/qcms_bg.wasm'),
      ['wasm/qcms_bg.wasm is missing', 'wasm/: 14 found, 15 expected'],
    ],
    [
      'a lost licence',
      (p) => p.map((x) => (x === 'standard_fonts/LICENSE_FOXIT' ? 'standard_fonts/Font10.pfb' : x)),
      ['standard_fonts/*.pfb: 11 found, 10 expected', 'standard_fonts/ licences: 1 found, 2 expected'],
    ],
  ])('refuses %s', (_, change, expected) => {
    const paths = change(layout());
    const problems = runtimeLayoutProblems(paths);
    for (const p of expected) expect(problems).toContain(p);
    expect(() => buildRuntimeManifest(files(paths), '6.5.438')).toThrow(
      /^pdf runtime: the folder does not have its fixed layout/,
    );
  });

  it('has no problems with the fixed layout', () => {
    expect(runtimeLayoutProblems(layout())).toEqual([]);
  });
});

describe('layer rules', () => {
  const css = [
    '/* .textLayer { in a comment } */',
    ':root { --x: 1; }',
    '.textLayer {',
    '  --unfocused: url("data:image/svg+xml,<svg>}</svg>");',
    '  &.selecting .endOfContent { top: 0; }',
    '  /* } */',
    '}',
    '.textLayerImages { position: absolute; }',
    '.annotationLayer .x { color: red; }',
    '@media print { .textLayer { display: none; } }',
    '.textLayer { &.highlighting { cursor: text; } }',
  ].join('\n');

  it('takes the first top-level block of each selector whole', () => {
    const text = extractLayerRules(css, ['.textLayer', '.textLayerImages']);
    expect(text).toBe(
      [
        '.textLayer {',
        '  --unfocused: url("data:image/svg+xml,<svg>}</svg>");',
        '  &.selecting .endOfContent { top: 0; }',
        '  /* } */',
        '}',
        '',
        '.textLayerImages { position: absolute; }',
        '',
      ].join('\n'),
    );
  });

  it('fails when a selector has no block or the braces do not balance', () => {
    expect(() => extractLayerRules(css, ['.annotationLayer'])).toThrow('no .annotationLayer rules');
    expect(() => extractLayerRules('.textLayer { a: b;', ['.textLayer'])).toThrow('unbalanced braces');
  });
});
