// A PDF read in the reader page itself: its page shown in the reader's
// book frame, a bare document of this page's origin that runs no script of
// its own, driven from here with the surface's messages. A PDF needs no
// surface of its own: the page's drawing and its text layer are all it
// shows, and the surface's document, scripts and page frames would hold
// more memory than the book. The surface's own parts (highlights, the
// selection, search hits, reading aloud, keys, the wheel, places) serve
// here as they serve there, on the one page document the frame shows.
import '../surface/renderer/book_view';
import type { BookView as View } from '../surface/renderer/book_view';
import { topInsetOf, type NavAction, type SurfaceMessage, type ToSurface } from '../surface/protocol';
import type { SurfaceState } from '../surface/surface_state';
import { PdfPages } from './pdf_pages';
import { openPDFModule } from '../surface/renderer/formats/pdf_module';
import { guardSections } from '../surface/renderer/repair/section_guard';
import { NotePopup } from '../surface/note_popup';
import { WheelInput } from '../surface/wheel_input';
import { answerPageMessage, followView, makePageParts, reportZoom } from '../surface/page_messages';
import type { FlowAndZoom } from '../surface/flow_and_zoom';
import { openFailure } from '../surface/renderer/formats/open_error';
import { kDefaultZoom, layoutZoom, pageUnit, type PageZoom } from '../reader/page_zoom';
import { timingMark } from '../reader/timing_mark';
import { PDF_PAGE_ELEMENT, type PdfPageRenderer, type TurnPictures } from './pdf_page_renderer';

export interface PdfSurface {
  // A message of the reader page, as the framed surface takes it.
  receive(message: ToSurface): void;
  // The reader leaves the PDF (another book, or the page goes).
  close(): void;
}

// The page colour around a PDF's page in each of the theme's modes.
const kPageColour = { light: '#fafafa', dark: '#1d1d1d' } as const;

// A page's drawing kept by the back end, read at its path on this page's
// own scheme (the address names the surface's).
async function fetchOwnDrawing(address: string): Promise<Blob> {
  const response = await fetch(`${location.protocol}//${location.host}${new URL(address).pathname}`);
  if (!response.ok) throw new Error(`page drawing unavailable (${response.status})`);
  return response.blob();
}

// `frame`: the reader's book frame, showing a document of this page's origin
// (about:blank); `post`: the surface's messages to the reader page, each
// with the opening it belongs to.
export function startPdfSurface(frame: HTMLIFrameElement, post: (message: SurfaceMessage) => void): PdfSurface {
  let openId = 0;
  let closed = false;
  const surface: SurfaceState = {
    stage: frame,
    theme: 'light',
    view: null,
    allowScripts: false,
    showsPDF: true,
    currentSection: null,
    post: (message) => {
      if (!closed) post({ ...message, openId });
    },
  };
  let shownBook: { destroy?: () => void } | null = null;
  let zoom: PageZoom = kDefaultZoom;
  let mode: 'light' | 'dark' = 'light';
  let packageColour: string | null = null;
  let topInset = 0;
  const pdfPages = new PdfPages(surface);
  const notes = new NotePopup(surface, () => {});
  const pageParts = makePageParts(surface, {
    notes,
    navigate: (action) => navigate(action),
    focus: (doc) => {
      frame.focus();
      (doc?.defaultView ?? frame.contentWindow)?.focus();
    },
  });
  const { keys, highlights, selection, search, readAloud, translations, landing, places, jumps } = pageParts;
  const wheel = new WheelInput(surface, { sectionFlows: [] } as unknown as FlowAndZoom, (action) => navigate(action));
  // The page document is the frame's, the same for every page: its
  // listeners are added once.
  const heard = new WeakSet<Document>();

  // The renderer of the page shown, made for the book's view.
  let pages: PdfPageRenderer | null = null;
  // What the renderer last told of the page shown and the one ahead; the
  // reader page hears of the page ahead only while a key pressed now would
  // turn to it here (the frame has the keyboard, the turn keys are on).
  let pictures: TurnPictures = { shown: null, ahead: null, behind: null };
  let told = '';
  const tellPictures = () => {
    const turns = keys.turnKeys && !!surface.view?.opened && frame.ownerDocument.activeElement === frame;
    const message = { type: 'turn-ahead' as const, shown: pictures.shown, ahead: turns ? pictures.ahead : null, behind: turns ? pictures.behind : null };
    const text = JSON.stringify(message);
    if (text === told) return;
    told = text;
    surface.post(message);
  };
  const focusLeft = () => setTimeout(tellPictures, 0);
  // The pointer over the reader page's bars shows them over the page, and
  // they fade as it leaves: where the page ahead would stand is looked at
  // again.
  const lookAgain = () => {
    if (pictures.ahead || pictures.behind || pictures.shown !== null) pages?.retellPictures();
  };
  const outer = frame.ownerDocument;
  const looks = ['mouseover', 'mouseout', 'transitionend'] as const;
  outer.addEventListener('focusin', tellPictures);
  outer.addEventListener('focusout', focusLeft);
  for (const name of looks) outer.addEventListener(name, lookAgain, { passive: true });
  const renderer = () => pages;
  const showColour = () => renderer()?.setPageColour(packageColour ?? kPageColour[mode]);
  const applyZoom = () => renderer()?.setAttribute('zoom', layoutZoom(zoom, pageUnit(true)));
  // The bars the reader page lays over the top of the page: the page is
  // fitted below them.
  const applyInset = () => {
    frame.style.top = topInset ? `${topInset}px` : '';
    frame.style.height = topInset ? `calc(100% - ${topInset}px)` : '';
  };

  function closeBook(): void {
    readAloud.narration.close();
    surface.view?.close();
    surface.view = null;
    pages = null;
    shownBook?.destroy?.();
    shownBook = null;
  }

  async function open(message: Extract<ToSurface, { type: 'open' }>): Promise<void> {
    openId = message.openId;
    timingMark('surface:open');
    landing.reset();
    closeBook();
    if (message.noteLabel) notes.label = message.noteLabel;
    const v = document.createElement('bq-book-view') as View;
    surface.view = v;
    zoom = message.zoom ?? kDefaultZoom;
    if (message.appearance) mode = message.appearance.mode;
    topInset = topInsetOf(message.layout, true);
    applyInset();
    const book = await openPDFModule({ importPDF: () => import('../pdf/pdf_book') }, message.source as unknown as Blob, {
      ...pdfPages.bookRequests(),
      fetchDrawing: (address: string) => fetchOwnDrawing(address),
    });
    if (surface.view !== v) return void book.destroy?.();
    timingMark('surface:book');
    shownBook = book;
    guardSections(book, message.sectionNotice ?? 'This part of the book could not be read.', undefined, (index) =>
      surface.post({ type: 'missing', part: 'section', name: String(index + 1) }),
    );
    highlights.reset();
    search.reset();
    translations.reset();
    surface.currentSection = null;
    v.addEventListener('load', (e) => {
      const { doc, index } = e.detail;
      timingMark('surface:section-loaded');
      if (!heard.has(doc)) {
        heard.add(doc);
        keys.listen(doc);
        wheel.listen(doc);
        selection.watch(doc, () => surface.currentSection);
      }
      translations.show(doc, index);
      highlights.pageLoaded(doc, index);
    });
    followView(pageParts, v);
    v.addEventListener('external-link', (e) => {
      e.preventDefault();
      surface.post({ type: 'external-link', href: e.detail.href });
    });
    // A link to another page of the book is gone to, keeping the place left
    // for Back, as a jump from the contents or the marks is.
    jumps.reset();
    v.addEventListener('link', (e) => {
      e.preventDefault();
      void jumps.follow(v, e.detail.href).catch(() => {});
    });
    await v.open(book, () => {
      pages = document.createElement(PDF_PAGE_ELEMENT) as PdfPageRenderer;
      pages.pageFrame = frame;
      if (message.sectionNotice) pages.failedPageNotice = message.sectionNotice;
      pages.onPageFailed = (index) => surface.post({ type: 'missing', part: 'section', name: String(index + 1) });
      pages.onPictures = (told) => {
        pictures = told;
        tellPictures();
      };
      return pages;
    });
    if (surface.view !== v) return;
    showColour();
    applyZoom();
    reportZoom(surface, v, () => wheel.keepZoomAnchor());
    timingMark('surface:view');
    places.reset();
    const toc = (book.toc ?? []) as Array<{ label: string; href: string }>;
    surface.post({
      type: 'opened',
      title: book.metadata?.title ?? null,
      dir: 'ltr',
      fixedLayout: true,
      toc: JSON.parse(JSON.stringify(toc)),
      sectionFractions: v.getSectionFractions(),
      scripted: false,
      bookFlow: null,
    });
    try {
      await landing.landAt(v, message, (target, quote, words) => search.goTo(target, quote, words));
    } catch (error) {
      if (surface.view !== v) return;
      if (!v.getContents().length) throw error;
      console.warn(`surface: the book's place was not reached: ${error instanceof Error ? error.message : String(error)}`);
    }
    if (surface.view === v) timingMark('surface:landed');
  }

  function navigate(action: NavAction): Promise<void> {
    const v = surface.view;
    if (!v?.opened) return Promise.resolve();
    return landing.navigate(v, action);
  }

  async function onMessage(message: ToSurface): Promise<void> {
    if (pdfPages.answer(message)) return;
    switch (message.type) {
      case 'open':
        try {
          await open(message);
        } catch (error) {
          surface.post(openFailure(error));
        }
        return;
      case 'package-styles':
        packageColour = message.css ? message.pageColour : null;
        showColour();
        return;
      case 'appearance':
        mode = message.appearance.mode;
        showColour();
        return;
      case 'layout':
        topInset = topInsetOf(message.layout, true);
        applyInset();
        return;
      case 'zoom':
        zoom = message.zoom;
        applyZoom();
        return;
      case 'narration-load':
      case 'narration-command':
      case 'range':
        // A PDF has no recording of its own and is not read in ranges.
        return;
    }
    await answerPageMessage(pageParts, message);
    if (message.type === 'turn-keys') tellPictures();
  }

  return {
    receive: (message) => {
      if (!closed) void onMessage(message);
    },
    close: () => {
      pictures = { shown: null, ahead: null, behind: null };
      tellPictures();
      outer.removeEventListener('focusin', tellPictures);
      outer.removeEventListener('focusout', focusLeft);
      for (const name of looks) outer.removeEventListener(name, lookAgain);
      closed = true;
      closeBook();
      frame.style.top = '';
      frame.style.height = '';
    },
  };
}
