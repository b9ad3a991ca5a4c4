// The Contents label of a navigation entry whose link holds no text, only
// an image: the book parser leaves such an entry without a label unless the
// link has a title. Its label is the link's text with each image read as its
// `alt`, else the link's `title`; an entry with neither gets an empty label
// rather than none (the Contents panel needs a label on every entry).

const EPUB_NS = 'http://www.idpf.org/2007/ops';

export interface TocEntry {
  label?: string | null;
  subitems?: TocEntry[] | null;
}

const collapse = (text: string) => text.replace(/\s+/g, ' ').trim();

// The text of `el` with each image given by its `alt`.
function spokenText(el: Element): string {
  let text = '';
  for (const node of Array.from(el.childNodes)) {
    if (node.nodeType === 3) text += node.nodeValue ?? '';
    else if (node.nodeType === 1) {
      const child = node as Element;
      text += child.localName === 'img' ? ` ${child.getAttribute('alt') ?? ''} ` : spokenText(child);
    }
  }
  return text;
}

export function navLabel(link: Element | null): string {
  if (!link) return '';
  return collapse(spokenText(link)) || collapse(link.getAttribute('title') ?? '');
}

const childrenNamed = (el: Element, name: string) => Array.from(el.children).filter((c) => c.localName === name);

// The links of the table of contents in the order the book parser lists its
// entries: each list item's link (or its span), then its own list.
function tocLinks(nav: Document): Array<Element | null> | null {
  const toc = Array.from(nav.getElementsByTagName('*')).find((e) => e.localName === 'nav' && (e.getAttributeNS(EPUB_NS, 'type') ?? e.getAttribute('epub:type') ?? '').split(/\s/).includes('toc'));
  if (!toc) return null;
  const links: Array<Element | null> = [];
  const walk = (ol: Element | undefined) => {
    if (!ol) return;
    for (const li of childrenNamed(ol, 'li')) {
      links.push(childrenNamed(li, 'a')[0] ?? childrenNamed(li, 'span')[0] ?? null);
      walk(childrenNamed(li, 'ol')[0]);
    }
  };
  walk(childrenNamed(toc, 'ol')[0]);
  return links;
}

function flatten(entries: TocEntry[] | null | undefined, out: TocEntry[] = []): TocEntry[] {
  for (const entry of entries ?? []) {
    out.push(entry);
    flatten(entry.subitems, out);
  }
  return out;
}

// Labels the entries of `toc` whose links hold no text from the navigation
// document `nav` (when its entries are the ones parsed), and gives every
// entry a label.
export function labelImageEntries(toc: TocEntry[] | null | undefined, nav: Document | null): void {
  const entries = flatten(toc);
  const links = nav ? tocLinks(nav) : null;
  if (links && links.length === entries.length) {
    entries.forEach((entry, i) => {
      const link = links[i];
      if (link && !collapse(link.textContent ?? '')) entry.label = navLabel(link);
    });
  }
  for (const entry of entries) if (typeof entry.label !== 'string') entry.label = '';
}

interface NavBook {
  toc?: TocEntry[] | null;
  resources?: { navPath?: string };
}

// Reads the navigation document again only when an entry was left without
// a label or with an empty one, so that other books open as fast as before.
export async function labelNavImages<T extends NavBook>(book: T, loadText: (name: string) => Promise<string | null>): Promise<T> {
  const entries = flatten(book.toc);
  const navPath = book.resources?.navPath;
  if (!entries.some((e) => typeof e.label !== 'string' || !e.label.trim())) return book;
  let nav: Document | null = null;
  if (navPath) {
    const text = await loadText(navPath).catch(() => null);
    const doc = text ? new DOMParser().parseFromString(text, 'application/xml') : null;
    nav = doc && !doc.querySelector('parsererror') ? doc : null;
  }
  labelImageEntries(book.toc, nav);
  return book;
}
