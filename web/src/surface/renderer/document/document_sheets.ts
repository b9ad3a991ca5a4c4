// The text of the style sheets a document is shown under, read from the
// book for the judgements of what its styles would cost the engine (the
// text they generate, the selectors they match): its own style elements,
// the sheets it links and those they import.
import { cssImports } from '../repair/crowded_document';
import { bookPath } from './script_fallbacks';

export interface DocumentSheets {
  texts: string[];
  // False when some were not read: past the most sheets read, or imported
  // deeper than they are read.
  readAll: boolean;
}

// The most sheets read, imports included, and how deep they import.
const kMostSheets = 32;
const kDeepestImport = 4;

// The sheets of `doc`, of the book's file `name`, read once when first asked
// for (its style elements as they are then); without a name or a reader of
// the book's files, its style elements alone.
export function documentSheets(doc: Document, name: string | undefined, loadText: ((path: string) => Promise<string | null>) | undefined): () => Promise<DocumentSheets> {
  let made: Promise<DocumentSheets> | null = null;
  return () => (made ??= readSheets(doc, name, loadText));
}

async function readSheets(doc: Document, name: string | undefined, loadText: ((path: string) => Promise<string | null>) | undefined): Promise<DocumentSheets> {
  const texts: string[] = [];
  const seen = new Set<string>();
  const read = async (from: string, hrefs: string[], depth: number): Promise<boolean> => {
    for (const href of hrefs) {
      const path = bookPath(from, href);
      if (path === null || seen.has(path)) continue;
      seen.add(path);
      if (seen.size > kMostSheets || depth > kDeepestImport) return false;
      const css = await loadText?.(path).catch(() => null);
      if (!css) continue;
      texts.push(css);
      if (!(await read(path, cssImports(css), depth + 1))) return false;
    }
    return true;
  };
  let readAll = true;
  for (const style of Array.from(doc.getElementsByTagName('style'))) {
    const css = style.textContent ?? '';
    texts.push(css);
    if (name !== undefined) readAll = (await read(name, cssImports(css), 1)) && readAll;
  }
  if (name !== undefined) {
    const links = Array.from(doc.getElementsByTagName('link')).filter((link) => /(?:^|\s)stylesheet(?:\s|$)/i.test(link.getAttribute('rel') ?? ''));
    readAll = (await read(name, links.map((link) => link.getAttribute('href') ?? ''), 0)) && readAll;
  }
  return { texts, readAll };
}
