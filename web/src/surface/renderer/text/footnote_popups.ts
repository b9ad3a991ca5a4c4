// Notes shown in a pop-up over the page. A link the book declares a note
// reference, or one that looks like a note's marker (a short number, letter
// or symbol, raised or in brackets), is taken for a note: its target's
// section is loaded, the note is cut out of it (the whole note: its aside,
// its item in a list of notes, or the block the target sits in) into a page
// of its own, and that page is opened in a view of its own that the reader
// places in its pop-up. The view is announced ('before-render') before it
// loads, and again ('render', with the target in its section and the link's
// address) once the note is laid out. A link taken for a note whose target
// turns out to be no note (a heading, a long passage) fails, and the reader
// goes to it as to any link.
import { declaresNoteReference, inRenderedBody, isNote, isOneNote, roles, types } from './note_links';
import type { BookModel, BookSection, Resolved } from '../book_model';
import type { BookView } from '../book_view';

// Notes are short: a longer block the target sits in is a passage of the book.
const MAX_NOTE_TEXT = 3000;
// A note's marker: 12, [3], (iv), a, *, †, ‡‡.
const MARKER = /^[[(]?\s*(\d{1,4}|[a-z]|[ivxlcdm]{1,7}|[*\u2020\u2021§¶#]{1,3})\s*[\])]?[.,]?$/i;
// A list of terms counts: calibre sets each note of a Word document as one,
// its number the term and its text the definition.
const BLOCKS = new Set(['p', 'li', 'div', 'aside', 'section', 'dl', 'dd', 'dt', 'blockquote', 'td', 'figcaption', 'footer', 'tr']);

const textOf = (el: Element) => (el.textContent ?? '').replace(/\s+/g, ' ').trim();

// Whether the element, or an element around it within the link, is raised.
function raised(a: Element): boolean {
  if (a.closest('sup') || a.querySelector('sup')) return true;
  const view = a.ownerDocument?.defaultView;
  for (let el: Element | null = a; el && el !== a.ownerDocument.body; el = el.parentElement) {
    const align = view?.getComputedStyle?.(el)?.verticalAlign;
    if (align === 'super' || align === 'top' || align === 'text-top') return true;
    if (el.localName === 'p' || el.localName === 'div') break;
  }
  for (const el of Array.from(a.querySelectorAll('*'))) if (view?.getComputedStyle?.(el)?.verticalAlign === 'super') return true;
  return false;
}

// Whether a link is taken for a note reference: declared so, or (when
// guessing is on) a link to an element of its own page marked a note, or a
// link within the book to a fragment whose text is a note's marker, raised
// or in brackets.
export function looksLikeNoteLink(a: Element | null | undefined, href: string, guess = true): boolean {
  if (!a) return false;
  if (declaresNoteReference(a)) return true;
  if (!guess || !href.includes('#')) return false;
  // A link within its own page to an element marked a note.
  const own = a.getAttribute('href');
  if (own?.startsWith('#') && own.length > 1) {
    const target = a.ownerDocument.getElementById(decodeURIComponent(own.slice(1)));
    if (target && isNote(target)) return true;
  }
  const text = textOf(a);
  if (!MARKER.test(text)) return false;
  return /^[[(]/.test(text) || raised(a);
}

// The element to show for a note's target: the note around it (an aside or
// an item marked a note), else the item of a list it is in, else the block
// it sits in; null when that is no note (a heading, the whole body, a
// passage longer than a note, the page's title or anything out of its body).
export function noteElement(target: Element): Element | null {
  if (!inRenderedBody(target)) return null;
  const body = target.ownerDocument.body;
  for (let el: Element | null = target; el && el !== body; el = el.parentElement) if (isOneNote(el)) return el;
  const item = target.closest('li');
  if (item && body?.contains(item)) return item;
  let block: Element | null = target;
  while (block && block !== body && !BLOCKS.has(block.localName)) block = block.parentElement;
  if (!block || block === body || /^h[1-6]$/.test(target.localName)) return null;
  if (!isNote(target) && textOf(block).length > MAX_NOTE_TEXT) return null;
  return block;
}

// A note's way back to its reference, drawn as an arrow or a mark (pandoc's
// "↩", marked doc-backlink or by pandoc's class), which leads nowhere from
// the pop-up shown over that reference. A way back that is the note's number
// or words is the note's own text and stays.
function dropArrowsBack(note: Element): void {
  for (const a of Array.from(note.querySelectorAll('a'))) {
    const back = roles(a).includes('doc-backlink') || types(a).includes('backlink') || a.classList.contains('footnote-back');
    if (back && !/[\p{L}\p{N}]/u.test(a.textContent ?? '')) a.remove();
  }
}

// The page the note is shown on: the section's head (its styles), its
// root's and body's attributes, and the note alone in the body, shown even
// where the book hides its notes from the running text, without an arrow
// back to its reference.
export function notePage(doc: Document, note: Element): Document {
  const page = doc.cloneNode(true) as Document;
  const body = page.body;
  if (!body) throw new Error('the note page has no body');
  for (const child of Array.from(body.childNodes)) child.remove();
  let shown = page.importNode(note, true) as Element;
  shown.setAttribute('data-bq-note', '');
  dropArrowsBack(shown);
  if (note.localName === 'li' && note.parentElement && /^(ol|ul)$/.test(note.parentElement.localName)) {
    // The item keeps its list and its number.
    const list = page.importNode(note.parentElement, false) as Element;
    const number = Array.from(note.parentElement.children).filter((c) => c.localName === 'li').indexOf(note);
    const start = Number(note.parentElement.getAttribute('start') ?? 1);
    if (note.parentElement.localName === 'ol') list.setAttribute('start', String((Number.isFinite(start) ? start : 1) + number));
    list.append(shown);
    shown = list;
  } else if (note.localName === 'dt') {
    // A term's definitions follow it.
    const held = page.createElement('dl');
    held.append(shown);
    for (let next = note.nextElementSibling; next?.localName === 'dd'; next = next.nextElementSibling) held.append(page.importNode(next, true));
    shown = held;
  }
  body.append(shown);
  const style = page.createElementNS(page.documentElement.namespaceURI, 'style');
  style.textContent = '[data-bq-note] { display: block !important; visibility: visible !important; }\nli[data-bq-note] { display: list-item !important; }';
  (page.head ?? page.documentElement).append(style);
  return page;
}

// A section a note can be read from: one that gives its document.
type Section = BookSection & { createDocument(): Document | Promise<Document> };

export function targetIn(doc: Document, resolved: Resolved): Element | null {
  const found = resolved.anchor?.(doc) as unknown;
  if (found && typeof found === 'object' && 'nodeType' in found) {
    const node = found as Node;
    return node.nodeType === 1 ? (node as Element) : node.parentElement;
  }
  if (found && typeof found === 'object' && 'startContainer' in found) {
    const node = (found as Range).startContainer;
    return node.nodeType === 1 ? (node as Element) : node.parentElement;
  }
  return null;
}

// The section's document as the reader shows it (its resources at the
// addresses the reader gave them), and the type it was read as.
async function loadedDocument(section: Section): Promise<{ doc: Document; type: DOMParserSupportedType }> {
  const source = await section.load();
  const url = typeof source === 'string' ? source : source?.src;
  if (!url) throw new Error('the note\'s section has no page');
  const response = await fetch(url);
  const text = await response.text();
  const type: DOMParserSupportedType = /html/.test(response.headers.get('content-type') ?? '') && !/xhtml|xml/.test(response.headers.get('content-type') ?? '')
    ? 'text/html'
    : 'application/xhtml+xml';
  let doc = new DOMParser().parseFromString(text, type);
  if (type !== 'text/html' && doc.querySelector('parsererror')) doc = new DOMParser().parseFromString(text, 'text/html');
  return { doc, type };
}

// A book of one section, the note's page, that the pop-up's view opens.
function noteBook(book: BookModel, section: Section, page: Document, type: DOMParserSupportedType): { book: BookModel; release: () => void } {
  let url: string | null = null;
  const unload = () => {
    if (url) URL.revokeObjectURL(url);
    url = null;
  };
  const serialized = type === 'text/html' ? `<!DOCTYPE html>\n${page.documentElement.outerHTML}` : new XMLSerializer().serializeToString(page);
  const noteSection: Section = {
    ...section,
    linear: 'yes',
    load: () => (url ??= URL.createObjectURL(new Blob([serialized], { type: type === 'text/html' ? 'text/html' : 'application/xhtml+xml' }))),
    unload,
    createDocument: () => new DOMParser().parseFromString(serialized, type),
  };
  const made: BookModel = {
    metadata: book.metadata ?? {},
    dir: book.dir,
    rendition: { layout: 'reflowable' },
    sections: [noteSection],
    toc: [],
    resolveHref: (href: string) => book.resolveHref(href) ?? null,
    isExternal: book.isExternal?.bind(book),
    splitTOCHref: book.splitTOCHref?.bind(book),
    getTOCFragment: book.getTOCFragment?.bind(book),
  };
  return { book: made, release: unload };
}

// Where the book places `href`, with its section; null for an address it
// cannot place.
function placeOf(book: BookModel, href: string): { resolved: Resolved; section: Section } | null {
  try {
    const resolved = book.resolveHref(href);
    const section = resolved ? book.sections?.[resolved.index] : undefined;
    return resolved && section?.createDocument ? { resolved, section: section as Section } : null;
  } catch {
    return null;
  }
}

export class FootnoteHandler extends EventTarget {
  // Whether links not declared note references are taken for notes by their looks.
  detectFootnotes = true;
  #release: (() => void) | null = null;

  // Takes a link the view reports for a note when it is one: the link's
  // default (going there) is stopped, and the promise settles once the note
  // is shown, or fails when it cannot be. Other links are left alone.
  handle(book: BookModel, event: CustomEvent): Promise<void> | undefined {
    const { a, href } = (event.detail ?? {}) as { a?: Element; href?: string };
    if (!href || !looksLikeNoteLink(a, href, this.detectFootnotes)) return undefined;
    // An address the book cannot place is the view's to follow.
    const place = placeOf(book, href);
    if (!place) return undefined;
    event.preventDefault();
    return this.#show(book, place.section, place.resolved, href);
  }

  // Shows the target of a link taken for no note by its looks when the book
  // marks the target itself a note (by its type or role, or by the body of
  // notes it is in): true once it is shown, false for a target that is no
  // note, which nothing is shown for.
  async showMarkedNote(book: BookModel, href: string): Promise<boolean> {
    const place = this.detectFootnotes && href.includes('#') ? placeOf(book, href) : null;
    if (!place) return false;
    const target = targetIn(await place.section.createDocument(), place.resolved);
    if (!target || !isNote(target)) return false;
    await this.#show(book, place.section, place.resolved, href);
    return true;
  }

  async #show(book: BookModel, section: Section, resolved: Resolved, href: string): Promise<void> {
    const whole = await section.createDocument();
    const target = targetIn(whole, resolved);
    if (!target) throw new Error('the note is not in its section');
    const note = noteElement(target);
    if (!note) throw new Error('the link leads to no note');
    const { doc, type } = await loadedDocument(section);
    const shownTarget = targetIn(doc, resolved);
    const shownNote = shownTarget ? noteElement(shownTarget) : null;
    const page = notePage(doc, shownNote ?? note);
    this.#release?.();
    const { book: single, release } = noteBook(book, section, page, type);
    this.#release = release;
    const view = document.createElement('bq-book-view') as BookView;
    await view.open(single);
    this.dispatchEvent(new CustomEvent('before-render', { detail: { view } }));
    await view.goTo({ index: 0 });
    this.dispatchEvent(new CustomEvent('render', { detail: { view, target, href } }));
  }
}
