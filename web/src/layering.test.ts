// The front end's folders by layer: a module may import modules of its own
// layer and of the layers below it, never one above. Tests and their
// support modules may import anything. A folder added to src/ is given its
// layer here; an upward import of today is listed below as a known
// exception, and the list only shrinks.
import { readdirSync, readFileSync, statSync } from 'node:fs';
import { dirname, join, relative } from 'node:path';
import { describe, expect, it } from 'vitest';

const srcDir = __dirname;

// (folder, layer); '' is the shared floor, the modules directly in src/.
const LAYERS: ReadonlyArray<readonly [string, number]> = [
  // Shared pieces every view may use: the store, texts, icons, small helpers.
  ['', 0],
  ['i18n', 0],
  ['icons', 0],
  ['opencc', 0],
  // The bridge to the back end and its reply shapes.
  ['ipc', 1],
  // What shows a book's pages: the renderer, the framed surface, the PDF book
  // and the PDF view that the reader page drives.
  ['surface', 2],
  ['pdf', 2],
  ['pdf_view', 3],
  // Features, each over the bridge and the shared floor.
  ['notes', 4],
  ['ai', 4],
  ['sync', 4],
  ['library', 4],
  ['search', 4],
  ['thoughts', 5],
  ['settings', 6],
  // The reader page, over the pages' view and the features it opens.
  ['reader', 7],
  // The main window and the page shells that start each page.
  ['main', 8],
  ['shells', 8],
];

// Today's upward imports (module, module imported), to be moved to the
// layer they belong to: the reader's timing marks and page zoom are shared
// by the surface and the PDF view.
const KNOWN_UPWARD = new Set([
  'ai/generation_stream -> reader/open_request',
  'pdf/pdf_book -> reader/timing_mark',
  'pdf_view/pdf_page_renderer -> reader/timing_mark',
  'pdf_view/pdf_surface -> reader/page_zoom',
  'pdf_view/pdf_surface -> reader/timing_mark',
  'reader/reader -> main/background_work',
  'reader/reader_ahead_open -> main/background_work',
  'settings/ai_settings -> reader/open_request',
  'settings/reader_themes_view -> main/library_controller',
  'settings/settings_view -> reader/reader_panels',
  'settings/settings_view -> reader/roving_focus',
  'settings/settings_view -> reader/typography_ranges',
  'surface/book_landing -> reader/timing_mark',
  'surface/flow_and_zoom -> reader/page_zoom',
  'surface/key_input -> reader/reader_keys',
  'surface/note_popup -> reader/popup_place',
  'surface/note_popup -> reader/timing_mark',
  'surface/page_messages -> reader/page_zoom',
  'surface/protocol -> reader/page_zoom',
  'surface/surface -> reader/page_zoom',
  'surface/surface -> reader/timing_mark',
  'thoughts/thoughts_view -> main/book_place',
  'thoughts/thoughts_view -> main/library_controller',
]);

// Every relative module a file names: static imports and exports (type-only
// ones too) and dynamic import() calls.
const IMPORT = /(?:^\s*(?:import|export)\s+(?:type\s+)?(?:[^'";]*?\sfrom\s+)?|import\()\s*['"](\.{1,2}\/[^'"]+)['"]/gm;
const CODE = /\.(tsx?|js)$/;
const TEST = /(\.test\.tsx?|test_support\.tsx?)$/;

function sources(dir: string): string[] {
  return readdirSync(dir).flatMap((name) => {
    const path = join(dir, name);
    if (statSync(path).isDirectory()) return name === 'node_modules' ? [] : sources(path);
    return CODE.test(name) && !TEST.test(name) && !name.endsWith('.d.ts') ? [relative(srcDir, path)] : [];
  });
}

const folderOf = (module: string) => (module.includes('/') ? module.slice(0, module.indexOf('/')) : '');
const layerOf = (module: string) => LAYERS.find(([folder]) => folder === folderOf(module))?.[1];

// Each import of a module of a higher layer, as "module -> module imported".
function upwardImports(): string[] {
  const found = new Set<string>();
  for (const file of sources(srcDir)) {
    const from = file.replace(CODE, '');
    for (const [, specifier] of readFileSync(join(srcDir, file), 'utf8').matchAll(IMPORT)) {
      const to = join(dirname(from), specifier).replace(CODE, '');
      if ((layerOf(to) ?? 0) > (layerOf(from) ?? 0)) found.add(`${from} -> ${to}`);
    }
  }
  return [...found].sort();
}

describe('the front end by layer', () => {
  const upward = upwardImports();

  it('gives every folder of src/ a layer', () => {
    const folders = readdirSync(srcDir).filter((name) => statSync(join(srcDir, name)).isDirectory());
    expect(folders.filter((name) => layerOf(`${name}/x`) === undefined)).toEqual([]);
  });

  it('imports no module of a higher layer beyond the known exceptions', () => {
    expect(upward.filter((edge) => !KNOWN_UPWARD.has(edge))).toEqual([]);
  });

  it('lists as exceptions only imports that still run upward', () => {
    expect([...KNOWN_UPWARD].filter((edge) => !upward.includes(edge))).toEqual([]);
  });
});
