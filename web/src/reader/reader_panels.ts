// What the reader's side panels show: the table of contents as rows with
// the current chapter marked, the bookmark at the current page, the
// highlights in reading order, and where an in-book search hit leads.
import { t, type MessageKey } from '../i18n';
import type { SearchHit } from '../ipc';
import type { TocEntry } from '../surface/protocol';

export type PanelKind = 'toc' | 'bookmarks' | 'highlights' | 'notes' | 'search' | 'ask';

export interface TocRow {
  label: string;
  href: string;
  depth: number;
  current: boolean;
}

// The entries depth first; the row of `currentHref` is marked, and when the
// current chapter is a sub-entry its ancestors are not.
export function tocRows(toc: readonly TocEntry[], currentHref: string | null): TocRow[] {
  const rows: TocRow[] = [];
  const walk = (entries: readonly TocEntry[], depth: number) => {
    for (const entry of entries) {
      rows.push({ label: entry.label.trim(), href: entry.href, depth, current: currentHref !== null && entry.href === currentHref });
      if (entry.subitems?.length) walk(entry.subitems, depth + 1);
    }
  };
  walk(toc, 0);
  return rows;
}

export interface BookmarkRow {
  uuid?: string;
  cfi: string;
  chapter_label: string | null;
  text_snapshot: string | null;
  percentage: number | null;
}

// `compare(a, b)`, or null when either CFI does not parse: a stored place
// (synced from another device, kept from an older version) may be malformed,
// and it must not break the view that lists or marks it.
function compareOrNull(compare: (a: string, b: string) => number, a: string, b: string): number | null {
  try {
    return compare(a, b);
  } catch {
    return null;
  }
}

// The bookmark on the page that starts at `pageStart` and ends before
// `pageEnd` (CFIs); with no end known only a bookmark at the start counts.
// A bookmark whose CFI does not parse is on no page.
export function bookmarkOnPage<B extends BookmarkRow>(
  bookmarks: readonly B[],
  pageStart: string | null,
  pageEnd: string | null,
  compare: (a: string, b: string) => number,
): B | null {
  if (!pageStart) return null;
  for (const b of bookmarks) {
    if (b.cfi === pageStart) return b;
    if (!pageEnd) continue;
    const fromStart = compareOrNull(compare, b.cfi, pageStart);
    const toEnd = fromStart === null || fromStart < 0 ? null : compareOrNull(compare, b.cfi, pageEnd);
    if (toEnd !== null && toEnd < 0) return b;
  }
  return null;
}

// Rows in reading order; a CFI that does not compare keeps its place at the end.
export function inReadingOrder<T extends { cfi: string | null }>(rows: readonly T[], compare: (a: string, b: string) => number): T[] {
  const order = (a: string, b: string) => compareOrNull(compare, a, b) ?? 0;
  return [...rows].sort((a, b) => (a.cfi && b.cfi ? order(a.cfi, b.cfi) : a.cfi ? -1 : b.cfi ? 1 : 0));
}

// The place a search hit leads to, in the renderer's terms: a CFI, a
// section's href, or a section index (a PDF's page index from the page's
// locator). Null when the hit names no place in the book.
export function hitTarget(hit: Pick<SearchHit, 'locator_json' | 'href' | 'section_index'>): string | number | null {
  if (hit.locator_json) {
    try {
      const locator = JSON.parse(hit.locator_json) as { engine?: unknown; cfi?: unknown; page_index?: unknown; href?: unknown };
      const page = locator.page_index;
      if (locator.engine === 'pdf') return typeof page === 'number' && Number.isInteger(page) && page >= 0 ? page : null;
      if (typeof locator.cfi === 'string' && locator.cfi.startsWith('epubcfi(')) return locator.cfi;
      if (typeof locator.href === 'string' && locator.href) return locator.href;
    } catch {
      // A locator that is not JSON leaves the hit's own fields.
    }
  }
  if (hit.href) return hit.href;
  return Number.isInteger(hit.section_index) && hit.section_index >= 0 ? hit.section_index : null;
}

const decodeEntities = (text: string) =>
  text
    .replace(/&lt;/g, '<')
    .replace(/&gt;/g, '>')
    .replace(/&quot;/g, '"')
    .replace(/&#39;|&apos;/g, "'")
    .replace(/&amp;/g, '&');
const folded = (text: string) => text.trim().replace(/\s+/g, ' ');

// Where a hit leads on its page: the part of its text that the renderer can
// find again there (the snippet without its marks and ellipses, its longest
// run of words) and the words marked in that part, in their order.
export function hitPlace(snippet: string): { quote: string; words: string[] } {
  const pieces = snippet.split(/\u2026|\.\.\./).map((piece) => {
    let text = '';
    const words: string[] = [];
    let marked = false;
    for (const part of piece.split(/(<\/?mark>)/i)) {
      if (/^<mark>$/i.test(part)) marked = true;
      else if (/^<\/mark>$/i.test(part)) marked = false;
      else {
        const plain = decodeEntities(part);
        if (marked && folded(plain)) words.push(folded(plain));
        text += plain;
      }
    }
    return { quote: folded(text), words };
  });
  return pieces.reduce((best, p) => (p.quote.length > best.quote.length ? p : best), { quote: '', words: [] as string[] });
}

export type PanelSide = 'left' | 'right';

// The side the side panel opens on: the right, or the left for a book whose
// pages begin on the right (right to left, as vertical text is), so that it
// does not cover where the page's text starts (a page of a few vertical
// lines stood under it whole).
export const homePanelSide = (dir: 'ltr' | 'rtl'): PanelSide => (dir === 'rtl' ? 'left' : 'right');

// The side the side panel stands on so that it does not cover the hit gone
// to: the other side when the hit is under it there and not there.
export function panelSideFor(hit: { left: number; right: number }, viewportWidth: number, panelWidth: number, side: PanelSide): PanelSide {
  const covers = (s: PanelSide) => (s === 'right' ? hit.right > viewportWidth - panelWidth : hit.left < panelWidth);
  if (!covers(side)) return side;
  const other = side === 'right' ? 'left' : 'right';
  return covers(other) ? side : other;
}

export interface PaletteColour {
  id: string;
  name: string;
  color: string;
}

// The stored palette's colours; the built-in four when the text does not read.
export const kDefaultPalette: readonly PaletteColour[] = [
  { id: 'yellow', name: 'yellow', color: '#F6D768' },
  { id: 'green', name: 'green', color: '#77C98F' },
  { id: 'pink', name: 'pink', color: '#ED8FB4' },
  { id: 'blue', name: 'blue', color: '#82B1FF' },
];

// The name a colour of the palette is shown by: a built-in colour still
// under the name it is stored with (its id, an English word) in the
// interface's language, any other by the name it was given.
export function paletteColourName(colour: { id: string; name: string }): string {
  const builtin = kDefaultPalette.find((d) => d.id === colour.id && d.name === colour.name);
  return builtin ? t(`palette.colour.${builtin.id}` as MessageKey) : colour.name;
}

export function paletteOf(text: unknown): PaletteColour[] {
  try {
    const parsed = typeof text === 'string' ? JSON.parse(text) : text;
    const items = (parsed as { items?: unknown })?.items;
    if (!Array.isArray(items)) return [...kDefaultPalette];
    const colours = items.filter(
      (i): i is PaletteColour => !!i && typeof i.id === 'string' && typeof i.name === 'string' && typeof i.color === 'string' && /^#[0-9a-f]{6}$/i.test(i.color),
    );
    return colours.length ? colours : [...kDefaultPalette];
  } catch {
    return [...kDefaultPalette];
  }
}

// A highlight's colour as stored (a palette id or "#RRGGBB") in CSS.
export function colourOf(stored: string, palette: readonly PaletteColour[]): string {
  if (/^#[0-9a-f]{6}$/i.test(stored)) return stored;
  return palette.find((p) => p.id === stored)?.color ?? kDefaultPalette[0].color;
}
