// The reader surface: the frame inside the reader page that shows the
// book's pages. It runs the renderer on the book the reader page names and
// reports where the reader is; it has no command bridge. It talks to the
// reader page over the port of its handshake and takes the reader page's
// messages only from its parent frame at the reader page's origin.
// Each of its concerns is a part of its own beside this file (the bridge to
// the reader page, the styles, the flow and zoom, the keys and the wheel,
// notes, highlights, the selection, search hits, reading aloud,
// translations, the places reported, the landing at the opening place, a
// book's scripts), each handed the one record of what they share; this file
// makes them, opens the books and hands each message on. A PDF is never
// shown here: the reader page shows it itself (pdf_view/).
// First: the renderer's elements and listeners kept to this script world,
// before any of the renderer is evaluated.
import './own_world';
import { guardSections } from './renderer/repair/section_guard';
import { showMissingImages } from './renderer/repair/missing_images';
import { type BookView as View } from './renderer/book_view';
import type { NavAction, SurfaceAppearance, ToSurface } from './protocol';
import { bookFileURL, isNativeArchiveSource } from './renderer/source/native_source';
import { ReaderBridge } from './reader_bridge';
import type { SurfaceState } from './surface_state';
import { markStyleSlots, PageStyles } from './page_styles';
import { FlowAndZoom, keepLayoutStyle } from './flow_and_zoom';
import { WheelInput } from './wheel_input';
import { NotePopup } from './note_popup';
import { BookScripts, ZoomedPagesGuard } from './book_scripts';
import { holdLoadsToResourceServer } from './resource_policy';
import { showSectionsFromBook } from './renderer/document/book_documents';
import { makeBlobsInBookOrigin } from './book_realm';
import { PAGE_QUERIES_EVENT } from './renderer/reflow/page_queries';
import { preparePublicationLocalFonts } from './renderer/type/publication_font_policy';
import { loadEmphasisMarkFaces } from './renderer/type/builtin_serif';
import { applyLackingTextStyles } from './renderer/type/lacking_text_styles';
import { freshenPageMedia } from './renderer/source/page_media';
import { keepsOwnFonts } from './renderer/type/own_fonts';
import { timingMark } from '../reader/timing_mark';
import { kDefaultZoom } from '../reader/page_zoom';
import { bookFlow, declaredFlows } from './renderer/reflow/book_flow';
import { openFailure } from './renderer/formats/open_error';
import { useSerifFaces } from './serif_faces';
import { focusReadingStart } from './reading_focus';
import { answerPageMessage, followView, makePageParts, reportZoom } from './page_messages';

timingMark('surface:page');
const stage = document.getElementById('reader-stage')!;
const theme = new URLSearchParams(location.hash.slice(1)).get('brindlequaySurfaceTheme') === 'dark' ? 'dark' : 'light';

const bridge = new ReaderBridge();
const surface: SurfaceState = { stage, theme, view: null, allowScripts: false, showsPDF: false, currentSection: null, post: (message, transfer) => bridge.post(message, transfer) };
const styles = new PageStyles(surface);

// A new appearance: the pages are laid out and styled again in it.
function applyAppearance(next: SurfaceAppearance | null): void {
  styles.setAppearance(next);
  flow.apply(flow.layout);
  styles.apply(surface.view);
  notes.restyle();
}

// The book shown: what it holds is let go when another one opens.
let shownBook: { destroy?: () => void } | null = null;
const flow = new FlowAndZoom(surface, styles);
const wheel = new WheelInput(surface, flow, (action) => navigate(action));
const notes = new NotePopup(surface, (popupView) => styles.apply(popupView));
const pageParts = makePageParts(surface, {
  notes,
  navigate: (action) => navigate(action),
  focus: focusReadingStart,
});
const { keys, highlights, selection, search, readAloud, translations, landing, places, jumps } = pageParts;
const zoomGuard = new ZoomedPagesGuard(surface);

// A section's document loaded, as the reader shows it: the reader's styles
// and fonts over the book's, its missing images named (the renderer keeps
// its headings with what follows them).
function prepareDocument(doc: Document): void {
  keepLayoutStyle(doc);
  markStyleSlots(doc);
  flow.setViewportSize(doc);
  showMissingImages(doc, (name) => surface.post({ type: 'missing', part: 'image', name }));
  applyLackingTextStyles(doc);
  styles.applyFontPolicy(doc);
  if (!keepsOwnFonts(doc)) {
    void preparePublicationLocalFonts(doc).then(() => styles.applyFontPolicy(doc));
    void loadEmphasisMarkFaces(doc);
  }
  // The font policy copies the book's rules with their conditions.
  doc.addEventListener(PAGE_QUERIES_EVENT, () => styles.applyFontPolicy(doc));
}

// The formats' openers and the streaming of their sound and video, asked
// for as the surface starts (each module loads once): a reader made ahead
// of its first book has its surface up before the book is asked for, and
// the opening then need not wait for them.
function formatParts() {
  return Promise.all([import('./renderer/formats/open_book'), import('./renderer/source/streamed_media')]);
}

async function open(message: Extract<ToSurface, { type: 'open' }>): Promise<void> {
  bridge.openId = message.openId;
  timingMark('surface:open');
  // What stood over the book before (a note's pop-up) goes with it.
  notes.close();
  landing.reset();
  readAloud.narration.close();
  zoomGuard.close();
  surface.view?.close();
  surface.view?.remove();
  shownBook?.destroy?.();
  shownBook = null;
  surface.allowScripts = message.allowScripts;
  if (message.noteLabel) notes.label = message.noteLabel;
  const v = document.createElement('bq-book-view') as View;
  surface.view = v;
  stage.replaceChildren(v);
  flow.zoom = message.zoom ?? kDefaultZoom;
  if (isNativeArchiveSource(message.source)) {
    holdLoadsToResourceServer(document, message.source.resourceBaseURL, message.source.mediaBaseURL);
    void useSerifFaces();
  }
  await makeBlobsInBookOrigin(isNativeArchiveSource(message.source) ? bookFileURL(message.source, '') : null);
  // Another book asked for meanwhile is the one shown.
  if (surface.view !== v) return;
  const [openers, media] = await formatParts();
  const book = await openers.openBook(message.source, { fetch: (url, init) => fetch(url, init), scriptsRun: surface.allowScripts, brokenNotice: message.brokenNotice, crowdedNotice: message.crowdedNotice, pictureTooLargeNotice: message.pictureTooLargeNotice, namesParts: message.namesParts });
  // Another book asked for meanwhile is the one shown.
  if (surface.view !== v) return void book.destroy?.();
  timingMark('surface:book');
  shownBook = book;
  guardSections(book, message.sectionNotice ?? 'This part of the book could not be read.', undefined, (index) => {
    const section = (book.sections as Array<{ id?: unknown }> | undefined)?.[index];
    surface.post({ type: 'missing', part: 'section', name: typeof section?.id === 'string' ? section.id : String(index + 1) });
  });
  const scripts = new BookScripts(surface, book, message);
  if (!(await scripts.showStopped(() => surface.view === v))) return;
  if (isNativeArchiveSource(message.source) && message.source.format === 'epub') showSectionsFromBook(book, message.source);
  scripts.prepareSections();
  highlights.reset();
  search.reset();
  translations.reset();
  surface.currentSection = null;
  v.addEventListener('load', (e) => {
    const { doc, index } = e.detail;
    timingMark('surface:section-loaded');
    scripts.sectionLoaded(doc, index);
    prepareDocument(doc);
    keys.listen(doc);
    wheel.listen(doc, index);
    zoomGuard.listen(doc);
    selection.watch(doc, index);
    translations.show(doc, index);
    readAloud.narration.sectionLoaded(doc, index);
    if (book.streamedEntry && book.mediaPart) media.streamPageMedia(doc, book.streamedEntry, book.mediaPart);
    freshenPageMedia(doc);
  });
  followView(pageParts, v, (section) => {
    if (typeof section === 'number') scripts.shown(section);
  });
  v.addEventListener('external-link', (e) => {
    e.preventDefault();
    surface.post({ type: 'external-link', href: e.detail.href });
  });
  // A link in the book's pages: a note's shows in a pop-up; one that cannot,
  // and any other, is gone to, keeping the place left for Back.
  jumps.reset();
  v.addEventListener('link', (e) => notes.follow(v, e, (href) => void jumps.follow(v, href).catch(() => {})));
  v.laysOutAhead = message.layOutAhead !== false;
  await v.open(book);
  if (surface.view !== v) return;
  if (v.isFixedLayout) {
    zoomGuard.guardPages(v, book);
    flow.applyZoom(flow.zoom);
    reportZoom(surface, v, () => wheel.keepZoomAnchor());
  }
  timingMark('surface:view');
  flow.sectionFlows = declaredFlows(book);
  places.reset();
  v.addEventListener('shown', (e) => places.shown(e.detail?.reason));
  flow.apply(message.layout);
  styles.apply(v);
  applyAppearance(message.appearance ?? styles.appearance);
  const toc = (book.toc ?? []) as Array<{ label: string; href: string }>;
  // The printed pages the book lists, which the reader goes to by number.
  const pageList = (book.pageList ?? []).flatMap(({ label, href }) => (href ? [{ label: label ?? '', href }] : []));
  surface.post({
    type: 'opened',
    title: book.metadata?.title ?? null,
    dir: book.dir === 'rtl' ? 'rtl' : 'ltr',
    fixedLayout: v.isFixedLayout,
    toc: JSON.parse(JSON.stringify(toc)),
    pageList,
    sectionFractions: v.getSectionFractions(),
    scripted: scripts.scripted.size > 0,
    bookFlow: v.isFixedLayout ? null : bookFlow(book),
  });
  // A place the book cannot land at once a page of it is shown (a book's
  // script may have rewritten its document under the renderer) leaves the
  // book shown where it stands: that is no failure to open it.
  try {
    await landing.landAt(v, message, (target, quote, words) => search.goTo(target, quote, words));
  } catch (error) {
    // Another book opened meanwhile is the one shown.
    if (surface.view !== v) return;
    if (!v.getContents().some(({ doc }) => !!doc)) throw error;
    console.warn(`surface: the book's place was not reached: ${error instanceof Error ? error.message : String(error)}`);
  }
  if (surface.view === v) timingMark('surface:landed');
}

async function onMessage(message: ToSurface): Promise<void> {
  switch (message.type) {
    case 'open':
      try {
        await open(message);
      } catch (error) {
        surface.post(openFailure(error));
      }
      return;
    case 'package-styles':
      styles.setPackage(message.css, message.pageColour);
      return;
    case 'appearance':
      applyAppearance(message.appearance);
      return;
    case 'layout':
      flow.apply(message.layout);
      return;
    case 'zoom':
      flow.applyZoom(message.zoom);
      return;
  }
  await answerPageMessage(pageParts, message);
}

function navigate(action: NavAction): Promise<void> {
  const v = surface.view!;
  // The page turns from under a note's pop-up: the note goes.
  notes.close();
  return landing.navigate(v, action);
}

function start(): void {
  if (!bridge.listen((message) => void onMessage(message))) return;
  keys.listen(document);
  wheel.listen(document);
  bridge.announce();
  // The program's serif for Latin text, loaded while the book is still being
  // asked for: a section's first layout then has it (the engine shares the
  // face between documents) instead of laying the pages out again when it
  // arrives.
  void useSerifFaces().then(() => document.fonts?.load('1em SourceHanSerif', 'a').catch(() => {}));
  void formatParts().catch(() => {});
}

start();
