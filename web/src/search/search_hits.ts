// What the search view makes of the replies of `search_text`: hits
// grouped into sections, the filter chips as a search scope, and the marked
// pieces of a snippet.
import { t } from '../i18n';
import type { SearchHit, SourceKind } from '../ipc';
import type { TocEntry } from '../surface/protocol';
import { itemAt, type PlacedItem } from '../surface/renderer/book_progress';

export type SearchFilter = 'all' | 'books' | 'notes';
export const kSearchFilters: readonly SearchFilter[] = ['all', 'books', 'notes'];

export interface SearchScope {
  bookUuid?: string;
  sourceKinds?: SourceKind[];
}

// The `scope` argument of `search_text` for a filter chip; null searches everything.
export function scopeFor(filter: SearchFilter): SearchScope | null {
  if (filter === 'books') return { sourceKinds: ['book_text'] };
  if (filter === 'notes') return { sourceKinds: ['note_excerpt', 'note_content'] };
  return null;
}

export function isNoteHit(hit: SearchHit): boolean {
  return hit.source_kind === 'note_excerpt' || hit.source_kind === 'note_content';
}

export interface BookGroup {
  bookUuid: string;
  bookTitle: string;
  hits: SearchHit[];
}

export interface SearchSections {
  books: BookGroup[];
  notes: SearchHit[];
}

// Book-text hits per book, books in the order of their best hit (the reply
// is ranked); note hits in reply order. A kind the view does not know is
// book text, as the back end treats it.
export function groupHits(hits: readonly SearchHit[]): SearchSections {
  const books: BookGroup[] = [];
  const byBook = new Map<string, BookGroup>();
  const notes: SearchHit[] = [];
  for (const hit of hits) {
    if (isNoteHit(hit)) {
      notes.push(hit);
      continue;
    }
    let group = byBook.get(hit.book_uuid);
    if (!group) {
      group = { bookUuid: hit.book_uuid, bookTitle: hit.book_title, hits: [] };
      byBook.set(hit.book_uuid, group);
      books.push(group);
    }
    group.hits.push(hit);
  }
  return { books, notes };
}

// The hits in the order the view shows them, for keyboard movement and for
// "open the best hit".
export function displayOrder(sections: SearchSections): SearchHit[] {
  return [...sections.books.flatMap((g) => g.hits), ...sections.notes];
}

export interface SnippetPiece {
  text: string;
  marked: boolean;
}

interface Range {
  start: number;
  end: number;
}

const kNamedEntities: Record<string, string> = { lt: '<', gt: '>', amp: '&', quot: '"', apos: "'" };
const kMaxTerms = 32;

function decodeEntity(body: string): string | null {
  if (body in kNamedEntities) return kNamedEntities[body];
  const numeric = /^#(?:x([0-9a-f]{1,6})|([0-9]{1,7}))$/i.exec(body);
  if (!numeric) return null;
  const code = numeric[1] ? parseInt(numeric[1], 16) : parseInt(numeric[2], 10);
  if (code <= 0 || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff)) return null;
  return String.fromCodePoint(code);
}

// The back end's snippet is escaped text with <mark> around its hits. This
// gives the plain text and the marked ranges; every other tag-like or
// unknown entity text is kept as literal text.
export function parseSnippet(snippet: string): { text: string; marks: Range[] } {
  let text = '';
  const marks: Range[] = [];
  let depth = 0;
  let openAt = 0;
  const token = /<mark>|<\/mark>|&([#a-zA-Z0-9]{1,10});/g;
  let last = 0;
  for (let m = token.exec(snippet); m; m = token.exec(snippet)) {
    text += snippet.slice(last, m.index);
    last = m.index + m[0].length;
    if (m[0] === '<mark>') {
      if (depth++ === 0) openAt = text.length;
    } else if (m[0] === '</mark>') {
      if (depth === 0) continue;
      if (--depth === 0 && text.length > openAt) marks.push({ start: openAt, end: text.length });
    } else {
      text += decodeEntity(m[1]) ?? m[0];
    }
  }
  text += snippet.slice(last);
  if (depth > 0 && text.length > openAt) marks.push({ start: openAt, end: text.length });
  return { text, marks };
}

// Lower-cases code point by code point, keeping a character whose lower
// case has another length, so that offsets in the result are offsets in `s`.
function fold(s: string): string {
  let out = '';
  for (const ch of s) {
    const lower = ch.toLowerCase();
    out += lower.length === ch.length ? lower : ch;
  }
  return out;
}

// Every occurrence of every term in `text`, case-insensitively, overlapping
// ones included.
export function termRanges(text: string, terms: readonly string[]): Range[] {
  const haystack = fold(text);
  const ranges: Range[] = [];
  for (const raw of terms.slice(0, kMaxTerms)) {
    const term = fold(raw.trim());
    if (!term) continue;
    for (let at = haystack.indexOf(term); at >= 0; at = haystack.indexOf(term, at + 1)) {
      ranges.push({ start: at, end: at + term.length });
    }
  }
  return ranges;
}

function merge(ranges: Range[]): Range[] {
  const sorted = [...ranges].sort((a, b) => a.start - b.start || a.end - b.end);
  const out: Range[] = [];
  for (const r of sorted) {
    const top = out[out.length - 1];
    if (top && r.start <= top.end) top.end = Math.max(top.end, r.end);
    else out.push({ ...r });
  }
  return out;
}

// The snippet as plain pieces, marked where the back end marked it or where
// one of `terms` occurs. The view renders the pieces as text nodes.
export function snippetPieces(snippet: string, terms: readonly string[]): SnippetPiece[] {
  const { text, marks } = parseSnippet(snippet);
  const pieces: SnippetPiece[] = [];
  let at = 0;
  for (const r of merge([...marks, ...termRanges(text, terms)])) {
    if (r.start > at) pieces.push({ text: text.slice(at, r.start), marked: false });
    pieces.push({ text: text.slice(r.start, r.end), marked: true });
    at = r.end;
  }
  if (at < text.length) pieces.push({ text: text.slice(at), marked: false });
  return pieces;
}

// The Contents entry a PDF page (from 0) falls under, by the rule the reader
// marks the current entry with: the entry going to the latest page at or
// before it (of several going to one page, the last listed, so that a
// chapter and its first section starting on one page give the section);
// null before the first entry. A PDF's entries name their page by its index.
export function pdfSectionAt(toc: readonly TocEntry[], index: number): string | null {
  let placed = placedContents.get(toc);
  if (!placed) {
    const entries: PlacedItem<string>[] = [];
    const walk = (level: readonly TocEntry[]) => {
      for (const entry of level) {
        const label = entry.label.trim().replace(/\s+/g, ' ');
        if (label && /^\d+$/.test(entry.href)) entries.push({ item: label, index: Number(entry.href) });
        if (entry.subitems?.length) walk(entry.subitems);
      }
    };
    walk(toc);
    placed = entries;
    placedContents.set(toc, placed);
  }
  return itemAt(placed, index);
}
// A book's Contents placed once for all the hits of its searches (an
// outline may hold 100,000 entries).
const placedContents = new WeakMap<readonly TocEntry[], PlacedItem<string>[]>();

// Where a hit of a book's text stands, as its row names it: by the section
// it is in, and, for a PDF, by its page in the interface's language ("Page
// 20"), after the Contents entry it falls under where the reader has the
// book's Contents ("Function reference · page 20"). The index labels a PDF's
// passages "Page 20", in English, which the row names again in the
// interface's language.
export function hitSection(hit: { chapter_title?: string | null; href?: string | null }, toc: readonly TocEntry[] = []): string {
  const section = (hit.chapter_title ?? '').trim();
  const page = /^pdf-page:(\d+)$/.exec(hit.href ?? '');
  if (!page) return section;
  const index = Number(page[1]);
  const number = String(index + 1);
  const named = pdfSectionAt(toc, index) ?? (/^Page \d+$/.test(section) ? '' : section);
  return named ? t('search.hit_page_section', { section: named, page: number }) : t('search.hit_page', { page: number });
}
