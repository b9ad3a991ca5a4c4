// The reader page: the book's pages in the surface frame, and the chrome
// around them (back to the library, the title, the progress with its
// chapter and a scrubber), which shows on hover at the edges and hides
// while reading. Its concerns are hooks and components of their own beside
// it; the page holds the open book's state, hands the opening of a book
// the parts it needs, and hands each of the surface's messages to the
// concern that owns it.
import { useEffect, useRef, useState } from 'preact/hooks';
import { compare as compareCfi } from '../surface/renderer/epub_cfi';
import { announce } from '../announce';
import { placeNews } from './place_news';
import { t } from '../i18n';
import { emit, invoke, kBookInputEvent, kPdfTurnAheadEvent, kLibraryNoticeEvent, kReaderOpenSettingsEvent, kCoreDomainChangesEvent, kReaderPresentedEvent, kReaderThemePackageSavedEvent, listen } from '../ipc';
import { surfaceHostOf, surfaceOriginFor, surfacePageURL } from '../surface/origin';
import type { NavAction, Relocation } from '../surface/protocol';
import { Openings } from './openings';
import { aheadOpen, backEnd, booksMayRunScripts, openRequest, opensStoredRequest, scriptsQueryFor, surfaceQuery, type OpenAt } from './open_request';
import type { ReaderSession } from './reader_session';
import { ReaderDeviceOfferBar, useReaderDeviceOffer } from './reader_device_offer';
import { hasScriptsOffMark } from './book_scripts';
import { ScriptsOffer } from './scripts_offer';
import type { KeyPress } from './reader_keys';
import { bookInputKey, listenPageKeys, readerKey, type KeyedReader } from './reader_shortcuts';
import { listenPlaceSaving, placeShown, PlaceSavedMark } from './reader_place_saving';
import { LinkDialog } from './link_dialog';
import { ShortcutsDialog } from './shortcuts_dialog';
import { bookmarkOnPage, hitPlace, hitTarget, homePanelSide, type PanelKind, type PanelSide } from './reader_panels';
import type { OpenProblemsRecord } from './open_problems';
import { SidePanel } from './reader_side_panel';
import { AskPanel } from './ask_panel';
import { timingMark } from './timing_mark';
import { PaintMarks } from './paint_marks';
import { HandledRequest } from './handled_request';
import { useReaderAheadOpen } from './reader_ahead_open';
import { narrationHandlers, ReaderReadAloudBar, useReaderReadAloud } from './reader_read_aloud';
import { searchHandlers, useReaderSearch } from './reader_search';
import { annotationHandlers, useReaderAnnotations } from './reader_annotations';
import { useReaderFocus } from './reader_focus';
import { useReaderFlow } from './reader_flow';
import { ReaderAppearancePanel, useReaderBookAppearance } from './reader_book_appearance';
import { ReaderConceptPopover, useReaderAsk, useReaderConcept } from './reader_ai';
import { scriptsHandlers, useReaderScriptsOffer } from './reader_scripts_offer';
import { TextUpgradeOffer, useReaderTextUpgrade } from './reader_text_upgrade';
import { ReaderPageImageCover, useNativePageCover, useReaderPageImage } from './reader_page_image';
import { ReaderTranslateMenu, SelectionTranslation, translationHandlers, useReaderTranslation } from './reader_translation';
import { ReaderNoteEditor, useReaderNoteEditing } from './reader_note_editing';
import { useReaderPageZoom, zoomHandlers } from './reader_page_zoom';
import { ReaderBottomBar } from './reader_bottom_bar';
import { offersReadAloud, ReaderTopBar } from './reader_top_bar';
import { ReaderNoticeLine, useReaderNotice } from './reader_notice';
import { ReaderMarkMenu, selectionHandlers, useReaderSelectionMenu } from './reader_selection_menu';
import { actsOf, bookInputOf, UserActs, type BookInput } from './user_acts';
import { requestHandlers } from './surface_requests';
import { keepEarlyReadies, useSurfaceLink } from './surface_link';
import { useShownBook } from './reader_shown_book';
import { openingHandlers, openReaderBook, type OpeningParts, type Status } from './reader_open_book';
import { dispatchSurface, joinHandlers, surfaceMoment } from './surface_dispatch';

const root = document.documentElement;
const theme = root.getAttribute('data-startup-theme') === 'dark' ? 'dark' : 'light';
const pageBg = getComputedStyle(root).getPropertyValue('--reader-startup-page-bg').trim() || (theme === 'dark' ? '#1d1d1d' : '#fafafa');
const allowScripts = new URLSearchParams(location.search).get('allowJavaScript') === '1';

// The surface's address. A PDF is shown by this page itself: a surface
// loaded is for another book, and needs no PDF runtime got ready.
function surfaceURL(): string {
  const fragment = new URLSearchParams({ brindlequaySurfaceTheme: theme, brindlequaySurfacePageBg: /^#[0-9a-f]{6}$/i.test(pageBg) ? pageBg : '' });
  return surfacePageURL(window.location, surfaceQuery(allowScripts), fragment.toString(), surfaceHost);
}
const surfaceHost = surfaceHostOf(location.search);
const surfaceOrigin = surfaceOriginFor(window.location, surfaceHost);
timingMark('reader:page');
const earlyReadies = keepEarlyReadies(surfaceOrigin);
// The surface frame may run scripts on its own origin and nothing more: it
// cannot navigate the reader page, open windows, submit forms or show
// dialogs, and neither can the book's frames inside it.
const kSurfaceSandbox = 'allow-scripts allow-same-origin';

export function ReaderApp() {
  // A page made ahead for a PDF named on the command line starts with the
  // PDF shown by this page, and never loads the surface.
  const surface = useSurfaceLink({
    origin: surfaceOrigin,
    url: surfaceURL(),
    pdfAtStart: !!aheadOpen(window.location.search)?.pdf,
    // A command sent to the surface counts as the user's act.
    sending: (message) => {
      if (message.type === 'nav' || message.type === 'go-to' || message.type === 'go-to-fraction' || message.type === 'link-step') acts.current.saw('command');
    },
    current: () => openings.current.current,
  });
  const { frame, handshaken, send } = surface;
  const session = useRef<ReaderSession | null>(null);
  const [status, setStatus] = useState<Status>({ kind: 'loading' });
  // The image of the page the book opens at is shown: the loading line
  // goes, and the back end's drawing of it after the next frame.
  const pageShown = () => {
    setStatus((now) => (now.kind === 'loading' ? { kind: 'loading', pageShown: true } : now));
    nativePage.releaseAfterPaint();
  };
  // The back end's image of the page a PDF opens at, over the surface
  // until the book's first page is painted.
  const pageImage = useReaderPageImage(pageShown);
  // The open book's title, author, direction, layout and contents.
  const shownBook = useShownBook();
  const { title, dir, fixedLayout, toc, author: bookAuthor, sourceRevision } = shownBook;
  const [link, setLink] = useState<string | null>(null);
  // A short line after exporting or sharing from the notes panel.
  const notice = useReaderNotice();
  // A book handed over by the desktop while this reader is in front that
  // could not be opened: the library behind says so, and so does the reader.
  useEffect(
    () =>
      listen(kLibraryNoticeEvent, async (p) => {
        if (typeof p?.text === 'string' && (await invoke('embedded_reader_presented').catch(() => false)) === true) notice.showLasting(p.text);
      }),
    [],
  );
  // The zoom of the open book's fixed pages, and the share of their actual
  // size they are shown at (known ahead of the surface's word for a step).
  const pageZoom = useReaderPageZoom((message) => send(message), () => session.current?.bookUuid ?? null, fixedLayout);
  const [panel, setPanel] = useState<PanelKind | null>(null);
  const [shortcutsOpen, setShortcutsOpen] = useState(false);
  const [panelSide, setPanelSide] = useState<PanelSide>('right');
  // A panel opened over the note editor closes it, keeping its draft.
  useEffect(() => {
    if (panel) noteEditing.putAway();
  }, [panel]);
  // Closed, the panel opens next on the side of the book's pages' end.
  useEffect(() => {
    if (!panel) setPanelSide(homePanelSide(dir));
  }, [panel, dir]);
  const [location, setLocation] = useState<Relocation | null>(null);
  // Whether a link followed in the book left a place to go back to.
  const [linkBack, setLinkBack] = useState(false);
  // The explanation of a selection streaming into its popover.
  const concept = useReaderConcept();
  // Whether AI is on with a model configured: the top bar offers Ask.
  const [aiOn, setAiOn] = useState(false);
  const locationRef = useRef<Relocation | null>(null);
  // The open book as the AI calls name it.
  const aiBook = () => {
    const uuid = session.current?.bookUuid;
    return uuid ? { uuid, title, author: bookAuthor.current } : null;
  };
  // The Ask panel's conversations about the open book, made when first shown.
  const ask = useReaderAsk(aiBook, locationRef);
  const annotations = useReaderAnnotations((message) => send(message), status.kind === 'ready');
  const { marks, bookmarks, highlights, palette } = annotations;
  const search = useReaderSearch(marks);
  const translation = useReaderTranslation(
    (message) => send(message),
    () => {
      const bookUuid = session.current?.bookUuid;
      if (!bookUuid || !sourceRevision.current) return null;
      return { uuid: bookUuid, sourceRevision: sourceRevision.current, title: title || null, author: bookAuthor.current };
    },
    location?.sectionIndex ?? null,
    status.kind === 'ready',
  );
  const noteEditing = useReaderNoteEditing(annotations, (message) => send(message), location?.chapter ?? null, () => setPanel(null));
  // What of the open book could not be shown, for its details.
  const openProblems = useRef<OpenProblemsRecord | null>(null);
  const appearance = useReaderBookAppearance((message) => send(message), { root, mode: theme });
  const themeState = appearance.state;
  const appearanceOpen = appearance.panelOpen;
  // Another device's later place in the open book, offered until answered.
  const device = useReaderDeviceOffer();
  // Opens the book shown again, at the place shown.
  const reopenHere = (book: string) => {
    const cfi = locationRef.current?.cfi;
    void openBook(book, cfi ? { target: cfi } : undefined);
  };
  // The book shown has scripts that do not run, and they are offered.
  const scripts = useReaderScriptsOffer(
    () => session.current?.bookUuid ?? null,
    () => appearance.look.current?.state,
    reopenHere,
  );
  // A text book converted by an earlier converter is offered its conversion again.
  const textUpgrade = useReaderTextUpgrade(backEnd, reopenHere, notice.show);
  const scriptsRun = scripts.run;
  // What the user did in the pages of a book whose scripts run, which the
  // surface's reports of keys, moves and selections are checked against.
  const acts = useRef(new UserActs());
  const linkRef = useRef(link);
  linkRef.current = link;
  const bookInput = useRef<(input: BookInput) => void>(() => {});
  // The back end's own drawing of a command-line PDF's page over this page.
  const nativePage = useNativePageCover();

  // What the surface's paints complete: the opening of a book or a page turn.
  const paints = useRef(new PaintMarks());
  const placeSaved = useRef(new PlaceSavedMark(document.documentElement, () => session.current));
  // The openings of books; the surface's messages about the pages of an
  // earlier one (a relocation, a paint, a selection) are dropped, and so is
  // whatever an earlier opening still does, so that none of it can be taken
  // for the new book's (its position saved as this book's, its paint as
  // this book's first page, its failure shown over this book's text).
  const openings = useRef(new Openings());
  // The main page's request for this showing of the reader, as acted on.
  const requests = useRef(new HandledRequest());
  const nav = (action: NavAction) => {
    paints.current.turnAsked();
    send({ type: 'nav', action });
  };
  // The keyboard's focus to the page shown, inside the book's frame.
  const focusBook = () => {
    frame.current?.focus();
    send({ type: 'focus-page' });
  };

  const readAloud = useReaderReadAloud(send, () => session.current?.bookUuid ?? null);

  const back = async () => {
    readAloud.control()?.close();
    await session.current?.close();
    session.current = null;
    openings.current.closed();
    await invoke('close_reader_window', {}).catch(() => window.close());
  };

  const toggleBookmark = async () => {
    const set = await annotations.toggleBookmark(location);
    if (set !== null) announce(t(set ? 'reader.announce.bookmark_added' : 'reader.announce.bookmark_removed'));
  };

  const go = (target: string | number, quote?: string, words?: string[], keepPlace?: boolean) => {
    send({ type: 'go-to', target, quote, words, keepPlace });
    selectionMenu.close();
  };

  // Ctrl+Q: the place read is saved, then the program ends with its window.
  const quit = async () => {
    await session.current?.flush();
    await invoke('plugin:window|close', { label: 'main' }).catch(() => invoke('plugin:window|close', {}));
  };

  const selectionMenu = useReaderSelectionMenu({
    book: aiBook,
    chapter: location?.chapter ?? null,
    send,
    annotations,
    noteEditing,
    concept,
    translation,
    ask,
    showAsk: () => setPanel('ask'),
    notice: notice.show,
  });

  // The keys read the state of the render whose handlers have them, but
  // for the link dialog, which they read as it is now.
  const keyed: KeyedReader = {
    ready: status.kind === 'ready',
    rtl: dir === 'rtl',
    fixedLayout,
    paged: () => !flowing.scrolled(),
    linkOpen: () => !!linkRef.current,
    closeLink: () => setLink(null),
    shortcutsOpen,
    closeShortcuts: () => setShortcutsOpen(false),
    stepTextSize: appearance.stepTextSize,
    zoomPage: pageZoom.change,
    stepPageZoom: pageZoom.step,
    commands: {
      bookmark: () => void toggleBookmark(),
      search: () => setPanel('search'),
      contents: () => setPanel(panel === 'toc' ? null : 'toc'),
      readAloud: () => offersReadAloud(status.kind === 'ready', fixedLayout, shownBook.epubBook) && readAloud.playOrPause(),
      close: () => void back(),
      quit: () => void quit(),
      settings: () => emit(kReaderOpenSettingsEvent),
      shortcuts: () => setShortcutsOpen(true),
    },
    noteEditing: !!noteEditing.editing,
    cancelNote: noteEditing.cancel,
    menuOpen: !!selectionMenu.menu,
    closeMenu: () => (selectionMenu.close(), send({ type: 'clear-selection' })),
    panelOpen: !!panel,
    closePanel: () => setPanel(null),
    closeNote: () => send({ type: 'close-note' }),
    select: (step) => {
      // The key came from the user (this page's own, or the shell's report of
      // one in the book): the selection the surface then reports is theirs.
      acts.current.saw('key');
      send({ type: 'select', ...step });
    },
    nav,
    linkStep: (step) => send({ type: 'link-step', step }),
  };
  const onKey = (key: KeyPress) => readerKey(key, keyed);

  const openBook = (bookUuid: string, at?: OpenAt) => openReaderBook(opening, bookUuid, at);

  // A key pressed in the pages of a book whose scripts run, as the shell
  // saw it: it turns the page or goes to the reader's shortcuts here, as
  // the surface does with the keys of other books.
  const onBookInput = (input: BookInput) => {
    if (!scriptsRun.current || !session.current) return;
    for (const act of actsOf(input)) acts.current.saw(act);
    if (input.kind === 'key') bookInputKey(input, keyed);
  };
  bookInput.current = onBookInput;
  useEffect(
    () =>
      listen(kBookInputEvent, (payload) => {
        const input = bookInputOf(payload);
        if (input) bookInput.current(input);
      }),
    [],
  );

  // The read-aloud bar and the offer of the book's scripts stand over the
  // top of the page.
  const barShown = readAloud.open && status.kind === 'ready';
  const offerShown = scripts.offered && status.kind === 'ready' && !device.offer;
  const textUpgradeShown = textUpgrade.offered && status.kind === 'ready' && !device.offer && !offerShown;
  const flowing = useReaderFlow((message) => send(message), barShown, offerShown);

  // A reader put in front ahead of its book.
  const ahead = useReaderAheadOpen(
    handshaken,
    () => !!session.current,
    (bookUuid) => {
      requests.current.take();
      if (openings.current.wanted(bookUuid)) void openBook(bookUuid);
    },
    status.kind === 'failed',
    allowScripts,
  );

  // What an opening needs of the page.
  const opening: OpeningParts = {
    openings: openings.current,
    acts: acts.current,
    paints: paints.current,
    requests: requests.current,
    session,
    problems: openProblems,
    frame,
    send,
    status: setStatus,
    forgetShown: (m) => {
      setLinkBack(false);
      scripts.setOffered(false);
      textUpgrade.forget();
      setPanel(null);
      selectionMenu.close();
      ask.reset();
      translation.reset();
      setAiOn(false);
      search.clear();
      noteEditing.forget();
      shownBook.clearContents();
      annotations.reset(m);
      selectionMenu.offerFor(m, setAiOn);
    },
    notice: notice.show,
    allowScripts,
    surfaceHost,
    pageImage,
    nativePage,
    readAloud,
    shownBook,
    device,
    annotations,
    appearance,
    pageZoom,
    flow: flowing,
    scripts,
    firstPageShown: () => {
      ahead.firstPageShown();
      const openId = openings.current.current;
      const s = session.current;
      textUpgrade.shown(s?.prepared ? { bookUuid: s.bookUuid, textFormat: s.prepared.text_source_format ?? null } : null, () => openings.current.isCurrent(openId));
    },
  };

  // The surface's messages, each to the concern that owns it.
  const surfaceHandlers = joinHandlers(
    openingHandlers(opening),
    {
      relocate: (message, at) => {
        paints.current.relocated();
        announce(placeNews(message.location, locationRef.current) ?? '');
        setLocation(message.location);
        locationRef.current = message.location;
        placeSaved.current.shown(message.location, at.session, placeShown(message.location, at.session, scriptsRun.current, acts.current, () => session.current));
      },
      'external-link': (message) => setLink(message.href),
      'link-steps': (message) => setLinkBack(message.back),
      // A book whose scripts run could make up the surface's keys: the
      // shell's report of the key pressed is the one acted on.
      key: (message) => {
        if (!scriptsRun.current) onKey(message);
      },
      'key-turn': (message) => {
        if (!scriptsRun.current) paints.current.turnAsked(message.at);
      },
      // The window shows a PDF's page turned to from the drawing made ahead
      // (or kept of the page before), until the page says it shows that
      // page itself.
      'turn-ahead': (message) => {
        const book = session.current?.bookUuid;
        if (book) emit(kPdfTurnAheadEvent, { book, shown: message.shown, ahead: message.ahead, behind: message.behind });
      },
    },
    narrationHandlers(readAloud),
    searchHandlers(panel === 'search', setPanelSide),
    selectionHandlers(selectionMenu, highlights),
    annotationHandlers(annotations),
    zoomHandlers(pageZoom),
    scriptsHandlers(scripts),
    translationHandlers(translation),
    requestHandlers(send),
  );
  surface.handler.current = (message) => dispatchSurface(surfaceHandlers, message, surfaceMoment(session, () => scriptsRun.current, acts.current));

  // The page's first surface can take messages: the book asked for opens.
  surface.started.current = () => {
    requests.current.take();
    const openStored = () => {
      const request = openRequest(window.location.search, localStorage);
      if (request) void openBook(request.bookUuid, request.at);
      else setStatus({ kind: 'failed', message: t('reader.no_book') });
    };
    const aheadOf = aheadOpen(window.location.search);
    if (!aheadOf) return void opensStoredRequest(window.location.search).then((now) => now && openStored());
    ahead.handshake(aheadOf, send, openStored);
  };

  useEffect(() => {
    const onMessage = (e: MessageEvent) => void surface.accept(e);
    window.addEventListener('message', onMessage);
    for (const e of earlyReadies()) surface.accept(e);
    surface.start();
    const unlistenKeys = listenPageKeys(onKey);
    const unlistenPlaces = listenPlaceSaving(() => session.current);
    // Shown again with perhaps another book: the main page left its request.
    const unlisten = listen(kReaderPresentedEvent, async () => {
      // Made ahead and put in front for its first book: the reader settings
      // may have changed meanwhile whether books run their scripts.
      if (!session.current && handshaken.current && !aheadOpen(window.location.search)) {
        const query = hasScriptsOffMark(window.location.search) ? null : scriptsQueryFor(window.location.search, await booksMayRunScripts(backEnd));
        if (query !== null) return window.location.replace(`${window.location.pathname}${query}`);
      }
      const request = await requests.current.current(window.location.search);
      if (!request) return;
      if (openings.current.wanted(request.bookUuid)) void openBook(request.bookUuid, request.at);
      else if (request.at) {
        requests.current.consumeOpenAt(request.bookUuid);
        go(request.at.target, request.at.quote, request.at.words);
      }
    });
    const unlistenSaved = listen(kReaderThemePackageSavedEvent, () => void appearance.applyThemePackage());
    const unlistenChanges = listen(kCoreDomainChangesEvent, (p) => {
      const changes = p?.changes;
      if (!changes) return;
      ask.current()?.onChanges(changes);
      appearance.changed(changes);
    });
    return () => {
      unlistenSaved();
      unlistenChanges();
      window.removeEventListener('message', onMessage);
      unlistenKeys();
      unlistenPlaces();
      unlisten();
    };
  });

  // The page-turn keys pressed in the book turn its pages there, except
  // while the link dialog asks what to do (the reader page ignores them then).
  useEffect(() => {
    if (status.kind === 'ready') send({ type: 'turn-keys', enabled: !link });
  }, [link, status.kind]);

  // The passage a search hit outlined stays marked while the search panel is open.
  useEffect(() => {
    if (panel !== 'search' && status.kind === 'ready') send({ type: 'clear-search' });
  }, [panel]);

  // The focus back to what opened a panel or a dialog once it closes, or
  // to the book.
  const focus = useReaderFocus(!!panel || appearanceOpen, shortcutsOpen, frame, status.kind === 'ready', focusBook);

  const bookmarked = !!location && !!bookmarkOnPage(bookmarks, location.cfi, location.endCfi ?? null, compareCfi);
  return (
    // The bars stay up while there is no page to read, and hide over a page
    // shown while the book opens (an image of it, or the back end's drawing
    // over the window), as they do over the book's own pages: a page shown
    // is not covered afterwards by bars it did not have.
    <div class={`reader ${status.kind === 'ready' || (status.kind === 'loading' && (status.pageShown || nativePage.stands)) ? '' : 'reader-pinned'}`} dir="ltr">
      <iframe
        ref={frame}
        class="reader-surface-frame"
        src={surface.startSrc}
        sandbox={kSurfaceSandbox}
        title={title || t('reader.book')}
      />
      <ReaderPageImageCover image={pageImage} />
      <ReaderTopBar
        ready={status.kind === 'ready'}
        title={title}
        titleDirection={shownBook.titleDirection}
        fixedLayout={fixedLayout}
        epubBook={shownBook.epubBook}
        aiOn={aiOn}
        panel={panel}
        setPanel={setPanel}
        bookmarked={bookmarked}
        onBookmark={() => void toggleBookmark()}
        onBack={() => void back()}
        readAloud={readAloud}
        translation={translation}
        ask={ask}
        flow={flowing}
        bookUuid={() => session.current?.bookUuid ?? null}
        pageZoom={pageZoom}
        appearance={appearance}
      />
      {readAloud.open && status.kind === 'ready' && <ReaderReadAloudBar readAloud={readAloud} />}
      {status.kind === 'loading' && !status.pageShown && <div class="reader-status">{t('reader.loading')}</div>}
      {status.kind === 'failed' && (
        <div class="reader-status" role="alert">
          <p>{t('reader.failed')}</p>
          <p class="reader-error">{status.message}</p>
          <button type="button" class="button" onClick={() => void back()}>
            {t('reader.back')}
          </button>
        </div>
      )}
      <button type="button" class="reader-edge reader-edge-left" aria-label={t('reader.page_left')} onClick={() => nav('left')} />
      <button type="button" class="reader-edge reader-edge-right" aria-label={t('reader.page_right')} onClick={() => nav('right')} />
      <ReaderBottomBar
        location={location}
        dir={dir}
        onFraction={(fraction) => send({ type: 'go-to-fraction', fraction })}
        onLinkBack={linkBack && status.kind === 'ready' ? () => (send({ type: 'link-step', step: 'back' }), focusBook()) : null}
      />
      {bookmarked && status.kind === 'ready' && <span class="reader-bookmark-mark" aria-hidden="true" />}
      {offerShown && (
        <ScriptsOffer
          onBook={() => void scripts.answer('book')}
          onAlways={() => void scripts.answer('always')}
          onDismiss={() => void scripts.answer(null)}
        />
      )}
      {textUpgradeShown && (
        <TextUpgradeOffer
          upgrade={textUpgrade}
          onDismiss={() => {
            textUpgrade.dismiss();
            focusBook();
          }}
        />
      )}
      {status.kind === 'ready' && <ReaderDeviceOfferBar device={device} onGo={(target) => go(target)} onFraction={(fraction) => send({ type: 'go-to-fraction', fraction })} />}
      <ReaderNoticeLine notice={notice} />
      {panel === 'ask' && status.kind === 'ready' && ask.current() && (
        <AskPanel state={ask.state} ask={ask.current()!} onGo={(target, quote) => go(target, quote)} onClose={() => setPanel(null)} />
      )}
      {panel && panel !== 'ask' && status.kind === 'ready' && (
        <SidePanel
          kind={panel}
          side={panelSide}
          toc={toc}
          tocHref={location?.tocHref ?? null}
          pageList={shownBook.pageList}
          bookmarks={bookmarks}
          highlights={highlights}
          notes={annotations.notes}
          palette={palette}
          search={search.state}
          onSearch={(q) => void search.run(q)}
          // A jump from the contents, the bookmarks or the notes shows its
          // page uncovered, with the focus in it; the search panel stays for
          // the next hit.
          onGo={(target) => {
            // The place left is kept for Back, as a link's is.
            go(target, undefined, undefined, true);
            focus.toBook();
            setPanel(null);
          }}
          onGoHit={(hit) => {
            const target = hitTarget(hit);
            const { quote, words } = hitPlace(hit.snippet);
            if (target !== null) go(target, quote || undefined, words);
          }}
          onRemoveBookmark={(b) => void marks.current?.removeBookmark(b.cfi).then(() => annotations.reloadBookmarks(), () => annotations.reloadBookmarks())}
          onRemoveHighlight={(h) => void selectionMenu.removeHighlight(h)}
          onClose={() => setPanel(null)}
          bookUuid={session.current?.bookUuid ?? null}
          onNotice={(text) => notice.show(text)}
        />
      )}
      {noteEditing.editing && !panel && !appearanceOpen && status.kind === 'ready' && <ReaderNoteEditor note={noteEditing} />}
      {appearanceOpen && !panel && themeState && status.kind === 'ready' && <ReaderAppearancePanel appearance={appearance} />}
      <ReaderMarkMenu menu={selectionMenu} palette={palette} />
      {translation.menuOpen && status.kind === 'ready' && <ReaderTranslateMenu translation={translation} />}
      <SelectionTranslation translation={translation} />
      <ReaderConceptPopover concept={concept} />
      {shortcutsOpen && <ShortcutsDialog onClose={() => setShortcutsOpen(false)} />}
      {link && <LinkDialog link={link} onClose={() => setLink(null)} onNotice={(text) => notice.show(text)} />}
    </div>
  );
}

