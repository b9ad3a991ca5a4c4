// What the surface's script loads before any book is asked for: the modules
// its entry reaches by static imports. A PDF needs none of the other
// formats' openers, their archive reader, the streaming of their media or
// the reflowing paginator; each is loaded when a book that needs it opens.
// A static import of one of them would put it back into every PDF's web
// process.
import { existsSync, readFileSync } from 'node:fs';
import { dirname, join, relative } from 'node:path';
import { describe, expect, it } from 'vitest';

const srcDir = join(__dirname, '..');

// The relative modules a file imports statically (type-only imports and
// dynamic import() calls left out).
const STATIC_IMPORT = /^\s*(?:import|export)\s+(?!type\b)(?:[^'";]*?\sfrom\s+)?['"](\.{1,2}\/[^'"]+)['"]/gm;

function resolve(from: string, specifier: string): string | null {
  const base = join(dirname(from), specifier);
  for (const candidate of [base, `${base}.ts`, `${base}.tsx`, `${base}.js`, join(base, 'index.ts')]) {
    if (existsSync(candidate) && !candidate.endsWith('.css') && /\.(tsx?|js)$/.test(candidate)) return candidate;
  }
  return null;
}

function staticGraph(entry: string): Set<string> {
  const seen = new Set<string>();
  const todo = [join(srcDir, entry)];
  while (todo.length) {
    const file = todo.pop()!;
    const name = relative(srcDir, file).replace(/\.(tsx?|js)$/, '');
    if (seen.has(name)) continue;
    seen.add(name);
    for (const [, specifier] of readFileSync(file, 'utf8').matchAll(STATIC_IMPORT)) {
      const target = resolve(file, specifier);
      if (target) todo.push(target);
    }
  }
  return seen;
}

describe('the surface script a PDF loads', () => {
  const graph = staticGraph('surface/surface.ts');

  it.each([
    ['surface/renderer/book_view', 'the view every book is shown in'],
    ['surface/renderer/pdf_module', "the PDF book's opener"],
    ['surface/pdf_pages', "the back end's drawings of a PDF's pages"],
  ])('reaches %s (%s)', (module) => {
    expect(graph.has(module)).toBe(true);
  });

  it.each([
    ['surface/renderer/open_book', 'the openers of the formats the resource server serves'],
    ['surface/renderer/epub_book', 'the EPUB reader'],
    ['surface/renderer/kindle_book', 'the MOBI reader'],
    ['surface/renderer/fb2_book', 'the FB2 reader'],
    ['surface/renderer/comic_book', 'the comic reader'],
    ['surface/renderer/archive_loader', 'the archive reader'],
    ['surface/renderer/streamed_media', "the streaming of a book's sound and video"],
    ['surface/renderer/bq_paginator', 'the reflowing paginator'],
  ])('leaves out %s (%s)', (module) => {
    expect(graph.has(module)).toBe(false);
  });
});
