// A note opens in a pop-up over the page. Its view is put in the page (out
// of sight) before it loads the note's section: a frame outside the document
// never loads, so the note would never show. It is laid out out of sight and
// shows once the note is cut out of its section.
import { placeBeside, type PopupAnchor } from '../reader/popup_place';
import type { BookView as View, BookViewEvents } from './renderer/book_view';
import { FootnoteHandler } from './renderer/text/footnote_popups';
import { noteReferenceMissesNote } from './renderer/text/note_links';
import { sectionDocument, type SurfaceState } from './surface_state';
import { frameOf } from './renderer/frame_of';
import { keepNoteTextSize } from './note_text_size';
import { timingMark } from '../reader/timing_mark';

// The link a note is opened from, in this page's coordinates.
function linkAnchor(a: Element | undefined): PopupAnchor | null {
  const frame = frameOf(a?.ownerDocument);
  if (!a || !frame) return null;
  const r = a.getBoundingClientRect();
  const f = frame.getBoundingClientRect();
  return { x: f.left + (r.left + r.right) / 2, top: f.top + r.top, bottom: f.top + r.bottom };
}

type Box = { left: number; top: number; width: number; height: number };

// The box of a note's words (not of its blocks, which are as wide as the page).
function textBox(doc: Document): Box {
  const walker = doc.createTreeWalker(doc.body, 4 /* NodeFilter.SHOW_TEXT */);
  const range = doc.createRange();
  let left = Infinity, right = -Infinity, top = Infinity, bottom = -Infinity;
  for (let node = walker.nextNode(); node; node = walker.nextNode()) {
    if (!node.nodeValue?.trim()) continue;
    range.selectNodeContents(node);
    for (const r of range.getClientRects()) {
      left = Math.min(left, r.left);
      right = Math.max(right, r.right);
      top = Math.min(top, r.top);
      bottom = Math.max(bottom, r.bottom);
    }
  }
  return right > left ? { left, top, width: right - left, height: bottom - top } : { left: 0, top: 0, width: 0, height: 0 };
}

// The pop-up's size for its note's words (`text`, in the note's frame at
// `frame`), with the room the note's view leaves around them on each side:
// a note shorter than a line is as wide as its text, one of fewer lines than
// the pop-up holds as high. The room beside the words is the narrower of
// the two sides: the words of a note written from the right (Arabic, or
// vertical Japanese, whose lines stand from the right edge) begin at the
// right, and one measured from the left side found the pop-up's whole width
// empty there, so that a short note's pop-up stayed as wide as the page
// allows, its two short vertical lines at its right end.
export function fittedNotePopup(pop: Box, frame: Box, text: Box): { width?: number; height?: number } {
  const size: { width?: number; height?: number } = {};
  const side = Math.min(frame.left + text.left - pop.left, pop.left + pop.width - (frame.left + text.left + text.width));
  const head = frame.top + text.top - pop.top;
  if (text.width > 0 && side >= 0 && text.width + 2 * side < pop.width) size.width = Math.ceil(text.width + 2 * side) + 2;
  if (text.height > 0 && head >= 0) size.height = Math.min(Math.ceil(text.height + 2 * head) + 2, pop.height);
  return size;
}

// The pop-up as large as its note (within its largest size), beside the link.
function fitNotePopup(pop: HTMLElement, popupView: View, link: PopupAnchor | null): void {
  const doc = popupView.getContents()[0]?.doc ?? undefined;
  const frame = frameOf(doc);
  if (doc?.body && frame) {
    const size = fittedNotePopup(pop.getBoundingClientRect(), frame.getBoundingClientRect(), textBox(doc));
    if (size.width !== undefined) pop.style.width = `${size.width}px`;
    if (size.height !== undefined) pop.style.height = `${size.height}px`;
  }
  if (!link) return;
  const place = placeBeside(link, { width: pop.offsetWidth, height: pop.offsetHeight }, { width: innerWidth, height: innerHeight }, 'below');
  Object.assign(pop.style, { left: `${place.left}px`, top: `${place.top}px`, bottom: 'auto', transform: 'none' });
}

export class NotePopup {
  private readonly footnotes = new FootnoteHandler();
  // `opener`: the link the note was opened from with the keyboard, which
  // has the focus back when the note closes.
  private popup: { pop: HTMLElement; scrim: HTMLElement; view: View; link: PopupAnchor | null; opener: HTMLElement | null } | null = null;
  // The link a note is opened from, in this page's coordinates.
  private link: PopupAnchor | null = null;
  // The link element itself, which says whether it declares a note reference.
  private linkElement: Element | null = null;
  // The book's view the link was followed in, and how its links are gone to.
  private from: View | null = null;
  private go: (href: string) => void = (href) => void this.surface.view?.goTo(href);
  // That link, when the keyboard gave it the focus it was followed from.
  private keyboardLink: HTMLElement | null = null;
  // The pop-up's name, in the interface language, that a screen reader
  // says as the note takes the focus: the book's page has no strings of
  // its own, so the reader page sends it with the book.
  label = 'Note';

  // `style`: gives a note's view the reader's styles.
  constructor(
    private readonly surface: SurfaceState,
    private readonly style: (popupView: View) => void,
  ) {
    const close = () => this.close();
    this.footnotes.addEventListener('before-render', (e: Event) => {
      const { view: popupView } = (e as CustomEvent<{ view: View }>).detail;
      // A note of a book no longer shown (another opened meanwhile) is not shown.
      if (this.from !== this.surface.view || !this.from) return;
      popupView.setLayout({ flow: 'scrolled', margin: '0px', gap: '5%' });
      style(popupView);
      this.close();
      const pop = document.createElement('div');
      pop.className = 'footnote-popup';
      pop.setAttribute('role', 'dialog');
      pop.setAttribute('aria-label', this.label);
      pop.style.visibility = 'hidden';
      pop.addEventListener('keydown', (k) => k.key === 'Escape' && this.close());
      const scrim = document.createElement('div');
      scrim.className = 'footnote-scrim';
      scrim.style.visibility = 'hidden';
      scrim.addEventListener('click', close);
      pop.append(popupView);
      document.body.append(scrim, pop);
      this.popup = { pop, scrim, view: popupView, link: this.link, opener: this.keyboardLink };
    });
    this.footnotes.addEventListener('render', (e: Event) => {
      const { view: popupView, target, href } = (e as CustomEvent<{ view: View; target: Element; href: string }>).detail;
      if (!this.popup?.pop.contains(popupView)) return;
      if (noteReferenceMissesNote(this.linkElement, target)) {
        this.close();
        this.go(href);
        return;
      }
      // Escape closes the note from inside it too.
      popupView.getContents()[0]?.doc?.addEventListener('keydown', (k: KeyboardEvent) => k.key === 'Escape' && this.close());
      // The note's page has loaded now: the reader's font policy reaches it,
      // and its text is as large as the book's.
      style(popupView);
      this.keepTextSize(popupView);
      const shown = this.popup;
      requestAnimationFrame(() => {
        if (this.popup !== shown) return;
        fitNotePopup(shown.pop, popupView, shown.link);
        shown.pop.style.visibility = '';
        shown.scrim.style.visibility = '';
        timingMark('surface:note-shown');
        // A note opened from the keyboard takes the focus, so that a screen
        // reader reads it and its own links are reached with Tab.
        if (shown.opener) frameOf(popupView.getContents()[0]?.doc)?.focus({ preventScroll: true });
      });
      // Links inside the note (its back link, a chapter) go to the book's page.
      popupView.addEventListener('link', (l) => {
        l.preventDefault();
        this.close();
        this.go(l.detail.href);
      });
    });
  }

  // The note's text as large as that of the page the reader reads.
  private keepTextSize(popupView: View): void {
    const index = this.surface.currentSection;
    const noteDoc = popupView.getContents()[0]?.doc ?? undefined;
    keepNoteTextSize(noteDoc?.querySelector<HTMLElement>('[data-bq-note]'), index === null ? null : sectionDocument(this.surface, index)?.body);
  }

  // The reader's text size, font or theme changed with a note open: the
  // note takes them too, and its pop-up is fitted to the note again.
  restyle(): void {
    const shown = this.popup;
    if (!shown || shown.pop.style.visibility === 'hidden') return;
    this.style(shown.view);
    this.keepTextSize(shown.view);
    shown.pop.style.width = '';
    shown.pop.style.height = '';
    requestAnimationFrame(() => {
      if (this.popup !== shown) return;
      // Beside the link where the page now shows it; where the page moved
      // it out of sight, where it was.
      const moved = this.linkElement?.isConnected ? linkAnchor(this.linkElement) : null;
      if (moved && moved.x >= 0 && moved.x <= innerWidth && moved.top >= 0 && moved.bottom <= innerHeight) shown.link = moved;
      fitNotePopup(shown.pop, shown.view, shown.link);
    });
  }

  get isOpen(): boolean {
    return this.popup !== null;
  }

  close(): void {
    const popup = this.popup;
    if (!popup) return;
    const focused = popup.pop.contains(document.activeElement);
    popup.pop.remove();
    popup.scrim.remove();
    this.popup = null;
    timingMark('surface:note-closed');
    if (focused && popup.opener?.isConnected) popup.opener.focus({ preventScroll: true });
  }

  // A link followed in the book's view `v`: a note's opens in the pop-up; a
  // note that cannot be shown in one, and any other link, is gone to by
  // `go` instead.
  follow(v: View, e: CustomEvent<BookViewEvents['link']>, go: (href: string) => void): void {
    const detail = e.detail;
    this.from = v;
    this.go = go;
    this.link = linkAnchor(detail.a);
    this.linkElement = detail.a ?? null;
    const a = detail.a as HTMLElement | undefined;
    this.keyboardLink = a?.matches?.(':focus-visible') ? a : null;
    const gone = () => {
      this.close();
      go(detail.href);
    };
    const book = v.book;
    const shown = book ? this.footnotes.handle(book, e) : undefined;
    e.preventDefault();
    // A link that does not look like a note's may lead to one the book marks.
    const marked = () =>
      (book ? this.footnotes.showMarkedNote(book, detail.href) : Promise.resolve(false)).then((note) => {
        if (!note) throw new Error('the link leads to no note');
      });
    (shown ?? marked()).catch(gone);
  }
}
