// The reader surface: the frame inside the reader page that shows the
// book's pages. It runs the renderer on the book the reader page names and
// reports where the reader is; it has no command bridge. It talks to the
// reader page over the port of its handshake and takes the reader page's
// messages only from its parent frame at the reader page's origin.
// First: the renderer's elements and listeners kept to this script world,
// before any of the renderer is evaluated; then the PDF runtime, which may
// start before the rest is evaluated.
import './own_world';
import './pdf_ahead';
import { guardSections } from './renderer/section_guard';
import { showMissingImages } from './renderer/missing_images';
import { markHeadingsKeptWithNext } from './renderer/heading_keep';
import { type BookView as View } from './renderer/book_view';
import type { NavAction, SurfaceAppearance, ToSurface } from './protocol';
import { openBook, openPDFModule } from './renderer/open_book';
import { isNativeArchiveSource } from './renderer/native_source';
import { ReaderBridge } from './reader_bridge';
import { readingSection, sectionDocument, type SurfaceState } from './surface_state';
import { markStyleSlots, PageStyles } from './page_styles';
import { FlowAndZoom } from './flow_and_zoom';
import { WheelInput } from './wheel_input';
import { NotePopup } from './note_popup';
import { KeyInput } from './key_input';
import { Highlights } from './highlights';
import { PageSelection } from './page_selection';
import { SearchHits } from './search_hits';
import { ReadAloud } from './read_aloud';
import { Translations } from './translations';
import { BookLanding } from './book_landing';
import { PlaceReports } from './place_reports';
import { holdLoadsToResourceServer } from './resource_policy';
import { prepareSectionDocument } from './renderer/section_transform';
import { showSectionsFromBook } from './renderer/book_documents';
import { PAGE_QUERIES_EVENT } from './renderer/page_queries';
import { preparePublicationLocalFonts } from './renderer/publication_font_policy';
import { loadEmphasisMarkFaces } from './renderer/builtin_serif';
import { FootnoteLinkRepair } from './renderer/footnote_repair';
import { applyLackingTextStyles } from './renderer/lacking_text_styles';
import { carriesScripts, replaceStoppedSection, ScriptsRecord, shellScriptsKeeper } from './renderer/stopped_scripts';
import { freshenPageMedia } from './renderer/page_media';
import { streamPageMedia } from './renderer/streamed_media';
import { keepsOwnFonts } from './renderer/own_fonts';
import { openingPage } from '../pdf/page_image_cover';
import { PdfPages } from './pdf_pages';
import { ZoomedPageGuard } from './renderer/zoomed_page_guard';
import { rollsAsOne } from './renderer/fixed_roll';
import { timingMark } from '../reader/timing_mark';
import { kDefaultZoom, pageUnit } from '../reader/page_zoom';
import { bookFlow, declaredFlows } from './renderer/book_flow';
import { openErrorCode } from './renderer/open_error';

timingMark('surface:page');
const stage = document.getElementById('reader-stage')!;
const theme = new URLSearchParams(location.hash.slice(1)).get('brindlequaySurfaceTheme') === 'dark' ? 'dark' : 'light';

const bridge = new ReaderBridge();
const surface: SurfaceState = { stage, theme, view: null, allowScripts: false, showsPDF: false, currentSection: null, post: (message, transfer) => bridge.post(message, transfer) };
const styles = new PageStyles(surface);

function applyAppearance(next: SurfaceAppearance | null): void {
  styles.setAppearance(next);
  flow.apply(flow.layout);
  styles.apply(surface.view);
}
// The scroll of a zoomed fixed page, kept from a book's scripts while they run.
let zoomGuard: ZoomedPageGuard | null = null;
type SpineSection = { id: string; size: number; scripted?: boolean; createDocument: () => Promise<Document> };

// An EPUB's sections learn whether their documents are scripted, which the
// footnote link repair and the paginator's splitting of large sections ask.
function markScriptedSections(book: any): SpineSection[] | null {
  const manifest = book.resources?.manifest as Array<{ href: string; properties?: string[] }> | undefined;
  if (!manifest || !Array.isArray(book.sections)) return null;
  const scripted = new Set(manifest.filter((item) => item.properties?.includes('scripted')).map((item) => item.href));
  const sections = book.sections as SpineSection[];
  for (const s of sections) s.scripted = scripted.has(s.id);
  return sections;
}

// The book paths of an EPUB's documents that the package marks scripted.
function scriptedPaths(book: any): Set<string> {
  const manifest = book.resources?.manifest as Array<{ href: string; properties?: string[] }> | undefined;
  return new Set((Array.isArray(manifest) ? manifest : []).filter((item) => item.properties?.includes('scripted')).map((item) => item.href));
}

// An EPUB's footnote link repair over its spine.
function footnoteRepairOf(book: any): FootnoteLinkRepair | null {
  const sections = markScriptedSections(book);
  if (!sections) return null;
  const spine = sections.map((s) => ({ href: s.id, size: s.size, scripted: !!s.scripted }));
  return new FootnoteLinkRepair(spine, (href) => sections.find((s) => s.id === href)!.createDocument());
}

// The book shown: what it holds (a PDF's document and worker) is let go
// when another one opens.
let shownBook: { destroy?: () => void } | null = null;
const pdfPages = new PdfPages(surface, {
  pageReady: (index) => !!(shownBook as { pageReady?: (index: number) => boolean } | null)?.pageReady?.(index),
  coversPages: (): boolean => flow.coversPages(),
});
const pageCover = pdfPages.cover;
const flow = new FlowAndZoom(surface, styles, pageCover);
const wheel = new WheelInput(surface, flow, (action) => navigate(action));
const notes = new NotePopup(surface, (popupView) => styles.apply(popupView));
const keys = new KeyInput(surface, notes, (action) => navigate(action));
const highlights = new Highlights(surface);
const selection = new PageSelection(surface);
const search = new SearchHits(surface, (index) => pdfPages.coverPage(index));
const readAloud = new ReadAloud(surface);
const translations = new Translations(surface);
const landing = new BookLanding(surface);
const places = new PlaceReports(surface, landing, pageCover);

async function open(message: Extract<ToSurface, { type: 'open' }>): Promise<void> {
  bridge.openId = message.openId;
  timingMark('surface:open');
  landing.reset();
  readAloud.narration.close();
  zoomGuard?.close();
  zoomGuard = null;
  surface.view?.close();
  surface.view?.remove();
  shownBook?.destroy?.();
  shownBook = null;
  surface.allowScripts = message.allowScripts;
  const v = document.createElement('bq-book-view') as View;
  surface.view = v;
  pageCover.pageShown();
  stage.replaceChildren(v);
  surface.showsPDF = !isNativeArchiveSource(message.source);
  flow.zoom = message.zoom ?? kDefaultZoom;
  if (surface.showsPDF) {
    // The page the book opens at, drawn by the back end, until the book's
    // page has it, on the theme's page colour that page will stand on.
    if (message.appearance) styles.showModeColour(message.appearance.mode);
    const first = openingPage(message.at, message.lastLocation, message.lastFraction);
    if (first !== null && flow.coversPages()) pageCover.cover(first);
  }
  if (isNativeArchiveSource(message.source)) holdLoadsToResourceServer(document, message.source.resourceBaseURL, message.source.mediaBaseURL);
  const book = isNativeArchiveSource(message.source)
    ? await openBook(message.source, { fetch: (url, init) => fetch(url, init), scriptsRun: surface.allowScripts, brokenNotice: message.brokenNotice })
    : await openPDFModule({ fetch, importPDF: () => import('../pdf/pdf_book') }, message.source as unknown as Blob, pdfPages.bookRequests());
  // Another book asked for meanwhile is the one shown.
  if (surface.view !== v) return void book.destroy?.();
  timingMark('surface:book');
  shownBook = book;
  guardSections(book, message.sectionNotice ?? 'This part of the book could not be read.', undefined, (index) => {
    const section = (book.sections as Array<{ id?: unknown }> | undefined)?.[index];
    surface.post({ type: 'missing', part: 'section', name: typeof section?.id === 'string' ? section.id : String(index + 1) });
  });
  const repair = footnoteRepairOf(book);
  const scripted = scriptedPaths(book);
  const running = surface.allowScripts ? new ScriptsRecord(shellScriptsKeeper(), message.source.name ?? '') : null;
  const sectionIndex = new Map(((book.sections ?? []) as Array<{ id?: unknown }>).map((section, i) => [section?.id, i]));
  if (running && message.stoppedScripts) {
    const stopped = await running.takeStopped();
    // Another book asked for meanwhile has ended this one.
    if (surface.view !== v) return;
    if (stopped !== null) replaceStoppedSection(book, stopped, message.stoppedNotice ?? 'A script of this page ran too long and was stopped.');
  }
  if (isNativeArchiveSource(message.source) && message.source.format === 'epub') showSectionsFromBook(book, message.source);
  book.transformTarget?.addEventListener('data', (e: Event) => {
    const detail = (e as CustomEvent).detail;
    const index = sectionIndex.get(detail.name);
    if (running && index !== undefined) running.loading(index);
    const options = {
      allowScripts: surface.allowScripts,
      isScripted: (path: string) => scripted.has(path),
      carriesScripts: () => surface.post({ type: 'scripts-shown' }),
      name: detail.name as string,
      repairFootnotes: repair ? (doc: Document, name: string) => repair.repair(doc, name) : undefined,
      loadText: typeof book.entryText === 'function' ? (book.entryText as (path: string) => Promise<string | null>) : undefined,
    };
    detail.data = Promise.resolve(detail.data).then((data: unknown) => prepareSectionDocument(detail.type, data, options));
  });
  highlights.reset();
  search.reset();
  translations.reset();
  surface.currentSection = null;
  v.addEventListener('load', (e: Event) => {
    const { doc, index } = (e as CustomEvent).detail;
    timingMark('surface:section-loaded');
    running?.loaded(index, carriesScripts(doc));
    markStyleSlots(doc);
    flow.setViewportSize(doc);
    showMissingImages(doc, (name) => surface.post({ type: 'missing', part: 'image', name }));
    markHeadingsKeptWithNext(doc);
    applyLackingTextStyles(doc);
    styles.applyFontPolicy(doc);
    if (!keepsOwnFonts(doc)) {
      void preparePublicationLocalFonts(doc).then(() => styles.applyFontPolicy(doc));
      void loadEmphasisMarkFaces(doc);
    }
    // The font policy copies the book's rules with their conditions.
    doc.addEventListener(PAGE_QUERIES_EVENT, () => styles.applyFontPolicy(doc));
    keys.listen(doc);
    wheel.listen(doc, index);
    zoomGuard?.listen(doc, doc.defaultView?.frameElement);
    selection.watch(doc, index);
    translations.show(doc, index);
    readAloud.narration.sectionLoaded(doc, index);
    if (typeof book.streamedEntry === 'function') streamPageMedia(doc, book.streamedEntry, book.mediaPart);
    freshenPageMedia(doc);
    if (surface.showsPDF) highlights.pageLoaded(doc, index);
  });
  highlights.watch(v);
  // A section drawn again has a new overlay: its highlights go back on it.
  v.addEventListener('create-overlay', (e: Event) => {
    const { index } = (e as CustomEvent).detail;
    readAloud.redraw(v, index);
    search.redraw(v, index);
    highlights.redraw(v, index);
  });
  v.addEventListener('relocate', (e: Event) => {
    const d = (e as CustomEvent).detail;
    surface.currentSection = d.section?.current ?? d.index ?? surface.currentSection;
    if (typeof surface.currentSection === 'number') running?.shown(surface.currentSection);
    places.relocated(v, d);
  });
  v.addEventListener('external-link', (e: Event) => {
    e.preventDefault();
    surface.post({ type: 'external-link', href: (e as CustomEvent).detail.href });
  });
  // A note that cannot be shown in a pop-up is gone to on its page instead.
  v.addEventListener('link', (e: Event) => notes.follow(v, e as CustomEvent));
  await v.open(book);
  if (surface.view !== v) return;
  if (v.isFixedLayout) {
    // A book read as one roll has its roll's own guard; a PDF runs no scripts.
    if (surface.allowScripts && !surface.showsPDF && !rollsAsOne(book)) {
      zoomGuard = new ZoomedPageGuard(v.renderer as HTMLElement);
      zoomGuard.listen(document);
      for (const { doc } of v.renderer.getContents?.() ?? []) if (doc) zoomGuard.listen(doc, doc.defaultView?.frameElement);
    }
    flow.applyZoom(flow.zoom);
    v.renderer.addEventListener('zoomed', (e: Event) => {
      const scale = (e as CustomEvent).detail.scale as number;
      if (surface.view !== v || !Number.isFinite(scale)) return;
      wheel.keepZoomAnchor();
      surface.post({ type: 'zoomed', shown: scale / pageUnit(surface.showsPDF) });
    });
  }
  timingMark('surface:view');
  flow.sectionFlows = declaredFlows(book);
  places.reset();
  v.renderer.addEventListener('shown', (e: Event) => places.shown((e as CustomEvent).detail?.reason));
  flow.apply(message.layout);
  styles.apply(v);
  applyAppearance(message.appearance ?? styles.appearance);
  const toc = (book.toc ?? []) as Array<{ label: string; href: string }>;
  surface.post({
    type: 'opened',
    title: book.metadata?.title ?? null,
    dir: book.dir === 'rtl' ? 'rtl' : 'ltr',
    fixedLayout: v.isFixedLayout,
    toc: JSON.parse(JSON.stringify(toc)),
    sectionFractions: v.getSectionFractions(),
    scripted: scripted.size > 0,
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
    if (!v.renderer?.getContents?.()?.some(({ doc }: { doc?: Document }) => !!doc)) throw error;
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
        pageCover.pageShown();
        surface.post({ type: 'failed', message: error instanceof Error ? error.message : String(error), code: openErrorCode(error) });
      }
      return;
    case 'prepare-pdf':
      void import('../pdf/pdf_book').catch(() => {});
      return;
    case 'package-styles':
      styles.setPackage(message.css, message.pageColour);
      return;
    case 'pdf-layout':
      pdfPages.layoutRead(message);
      return;
    case 'page-image':
      pdfPages.pageImageSent(message);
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
    case 'annotations':
      highlights.set(message.items);
      return;
    case 'clear-search':
      search.clearSearch();
      return;
    case 'list-text-blocks':
      translations.listBlocks(message.id);
      return;
    case 'translation-blocks':
      translations.apply(message.set);
      return;
    case 'turn-keys':
      keys.turnKeys = message.enabled;
      return;
    case 'read-aloud-cut':
      surface.post({ type: 'read-aloud-cut', id: message.id, cut: await readAloud.cutter.cut(message.mode, message.anchor).catch(() => ({ end: 'book' as const })) });
      return;
    case 'read-aloud-enter-section':
      surface.post({ type: 'read-aloud-cut', id: message.id, cut: await readAloud.cutter.enterSection(message.direction, message.entry, message.fromSectionIndex).catch(() => ({ end: 'book' as const })) });
      return;
    case 'read-aloud-highlight':
      await readAloud.highlight(message.mark);
      return;
    case 'narration-load':
      readAloud.narration.load(message.narration);
      return;
    case 'narration-command':
      await readAloud.narration.command(message.command);
      return;
    case 'clear-selection':
      for (const { doc } of surface.view?.renderer?.getContents?.() ?? []) doc?.getSelection()?.removeAllRanges();
      return;
    case 'select':
      selection.selectByKeys(message.unit, message.forward);
      return;
    case 'focus-page': {
      const index = readingSection(surface);
      const doc = index === null ? null : sectionDocument(surface, index);
      (doc?.defaultView ?? window).focus();
      return;
    }
  }
  if (!surface.view?.renderer) return;
  if (message.type === 'nav') return navigate(message.action);
  const since = places.count;
  let section: number | null = null;
  if (message.type === 'go-to') section = await search.goTo(message.target, message.quote, message.words);
  else if (message.type === 'go-to-fraction') await surface.view.goToFraction(message.fraction);
  else return;
  // A jump (the contents, a search hit, a note, the slider) takes a
  // narration playing along to the page gone to, once the view has
  // reported that page: the renderer may report it after the jump settles.
  await places.jumpShown(since, section);
  await readAloud.narration.command({ kind: 'follow' });
}

function navigate(action: NavAction): Promise<void> {
  const v = surface.view!;
  const r = v.renderer;
  if (action === 'first' || action === 'last') pdfPages.coverPage(action === 'first' ? 0 : (v.book?.sections?.length ?? 0) - 1);
  const actions = {
    next: () => v.next(),
    prev: () => v.prev(),
    left: () => v.goLeft(),
    right: () => v.goRight(),
    first: () => (r.firstSection ? r.firstSection() : v.goToFraction(0)),
    last: () => (r.lastSection ? r.lastSection() : v.goToFraction(1)),
  };
  return actions[action]();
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
  void document.fonts?.load('1em SourceHanSerif', 'a').catch(() => {});
}

start();
