// The opening of a book in the reader page, from the request to the
// surface told to show it: the book shown so far is left, the back end
// prepares the book and its session starts, its marks, theme, zoom and
// flow are read, the page a PDF opens at is drawn ahead, and the surface
// opens it (or the page loads again first, for a book whose scripts run
// from an origin of its own). The page hands it the parts it needs; it
// answers how the opening ended. Beside it, the surface's messages about
// the opening: the book opened or failed, its first page painted.
import { t } from '../i18n';
import { emit, invoke, kReaderBookScriptsEvent } from '../ipc';
import { openingPage } from '../pdf/page_image_cover';
import { bookFilesOriginFor, bookOriginHost, bookOriginKey } from '../surface/origin';
import type { ToSurface } from '../surface/protocol';
import { bookScriptsAllowed, layoutRefusedFor, scriptsOffFor } from './book_scripts';
import { openingFlow } from './flow_choice';
import type { HandledRequest } from './handled_request';
import { openFailureText, openingFailureText } from './open_failure';
import { OpenProblemsRecord, pageStorage } from './open_problems';
import { bookScriptsQueryFor, leaveOpenRequest, scriptsQueryFor, type OpenAt } from './open_request';
import type { Openings } from './openings';
import type { PaintMarks } from './paint_marks';
import type { ReaderAnnotations } from './reader_annotations';
import type { ReaderBookAppearance } from './reader_book_appearance';
import type { ReaderDeviceOffer } from './reader_device_offer';
import { layoutOf, type ReaderFlow } from './reader_flow';
import type { BookMarks } from './reader_marks';
import type { NativePageCover, ReaderPageImage } from './reader_page_image';
import type { ReaderPageZoom } from './reader_page_zoom';
import type { ReaderReadAloud } from './reader_read_aloud';
import type { ReaderScriptsOffer } from './reader_scripts_offer';
import { ReaderSession, surfaceSourceOf } from './reader_session';
import type { ShownBook } from './reader_shown_book';
import type { SurfaceHandlers } from './surface_dispatch';
import { timingMark } from './timing_mark';
import type { UserActs } from './user_acts';

// What the reader page shows of the book opening. `pageShown`: the surface
// shows the back end's image of the page the book opens at, which the
// loading line would stand over.
export type Status = { kind: 'loading'; pageShown?: boolean } | { kind: 'ready' } | { kind: 'failed'; message: string };

// What an opening needs of the reader page, each part as narrow as the
// opening uses it.
export interface OpeningParts {
  // The page's openings, what the user did, the paints' marks and the main
  // page's request acted on.
  openings: Openings;
  acts: Pick<UserActs, 'forget'>;
  paints: Pick<PaintMarks, 'forgetPaints' | 'opening' | 'painted'>;
  requests: Pick<HandledRequest, 'consumeOpenAt'>;
  // The open book's session and what of it could not be shown: the
  // opening sets them.
  session: { current: ReaderSession | null };
  problems: { current: OpenProblemsRecord | null };
  frame: { readonly current: HTMLIFrameElement | null };
  send(message: ToSurface): void;
  status(status: Status): void;
  // The page keeps nothing of the book shown before (its panels, menus,
  // answers and offers) and takes `marks`, the new book's.
  forgetShown(marks: BookMarks): void;
  notice(text: string): void;
  // The page was loaded with books' scripts allowed; the surface's host.
  allowScripts: boolean;
  surfaceHost: string;
  pageImage: Pick<ReaderPageImage, 'clear' | 'drawAhead'>;
  nativePage: Pick<NativePageCover, 'opening' | 'release'>;
  readAloud: Pick<ReaderReadAloud, 'leaveBook' | 'loadNarration'>;
  shownBook: Pick<ShownBook, 'left' | 'prepared' | 'opened'>;
  device: Pick<ReaderDeviceOffer, 'ask' | 'offerOver'>;
  annotations: Pick<ReaderAnnotations, 'forBook' | 'notesFor'>;
  appearance: Pick<ReaderBookAppearance, 'forBook' | 'opened' | 'readUserFonts' | 'applyThemePackage'>;
  pageZoom: Pick<ReaderPageZoom, 'forBook'>;
  flow: Pick<ReaderFlow, 'setFlow' | 'setBookFlow'>;
  scripts: Pick<ReaderScriptsOffer, 'run' | 'offNotice' | 'stops' | 'opened'>;
  // A book's first page is shown.
  firstPageShown(): void;
}

// How an opening ended: its book sent to the surface, the page loading
// again to show it from its own origin, another opening asked for
// meanwhile (which goes on alone), or its failure, shown.
export type OpenOutcome = 'sent' | 'reloading' | 'superseded' | 'failed';

// Opens `bookUuid`, at `at` or where it was left.
export async function openReaderBook(parts: OpeningParts, bookUuid: string, at?: OpenAt): Promise<OpenOutcome> {
  const { openings, session, appearance, scripts } = parts;
  // From now on the messages of the book shown so far are not this one's.
  const openId = openings.begin(bookUuid);
  parts.acts.forget();
  const current = () => openings.isCurrent(openId);
  parts.paints.forgetPaints();
  parts.pageImage.clear();
  // Read-aloud belongs to the book it was started on.
  parts.readAloud.leaveBook();
  parts.shownBook.left();
  const positions = parts.device.ask(bookUuid, !!at);
  await session.current?.close();
  // Asked for another book meanwhile: that opening goes on alone.
  if (!current()) return 'superseded';
  timingMark('reader:open');
  parts.paints.opening();
  const s = new ReaderSession(bookUuid);
  session.current = s;
  // Asked first, ahead of the book's marks and menus: the page a PDF opens
  // at is drawn from what it answers.
  const preparing = s.prepare();
  preparing.catch(() => {});
  const m = parts.annotations.forBook(bookUuid);
  parts.problems.current = new OpenProblemsRecord(bookUuid, pageStorage());
  const look = appearance.forBook(bookUuid);
  const bookZoom = parts.pageZoom.forBook(bookUuid);
  const opening = look.load().then(
    async (state) => ({ a: await appearance.opened(state), flow: openingFlow(pageStorage(), bookUuid, state) }),
    () => null,
  );
  appearance.readUserFonts();
  parts.status({ kind: 'loading' });
  parts.forgetShown(m);
  if (at) parts.requests.consumeOpenAt(bookUuid);
  let step = 'prepare';
  try {
    const prepared = await preparing;
    if (!current()) return 'superseded';
    timingMark('reader:prepared');
    // The back end draws the page a PDF opens at while the theme is read
    // and the surface opens the book, and this page shows it over the
    // surface as soon as it is drawn. It shows the page whole in the
    // view: a book zoomed otherwise opens without it.
    const first = prepared.source_format === 'pdf' && bookZoom === 'fit-page' ? openingPage(at, prepared.last_cfi, prepared.last_percentage) : null;
    parts.nativePage.opening(first);
    if (first !== null) parts.pageImage.drawAhead(openId, first, parts.frame.current, (...size) => s.drawAhead(...size), opening);
    parts.shownBook.prepared(prepared);
    if (prepared.archive_source?.format === 'epub') parts.readAloud.loadNarration(bookUuid, current, () => parts.notice(t('reader.narration.refused')));
    parts.annotations.notesFor({ uuid: bookUuid, title: prepared.title, author: prepared.author });
    void invoke('plugin:window|set_title', { value: prepared.title }).catch(() => {});
    step = 'theme';
    await appearance.applyThemePackage();
    const opened = await opening;
    if (!current()) return 'superseded';
    step = 'show';
    timingMark('reader:theme');
    const startFlow = opened?.flow ?? openingFlow(pageStorage(), bookUuid, null);
    parts.flow.setFlow(startFlow);
    const replaceAddress = (url: string) => history.replaceState(history.state, '', url);
    // Stopped twice in one opening for what its sections took to lay out
    // or draw, the book is not shown: it says so, and the page stays usable.
    if (layoutRefusedFor(window.location.href, bookUuid, replaceAddress)) {
      openings.failed(openId);
      parts.nativePage.release();
      parts.status({ kind: 'failed', message: t('reader.book_too_large') });
      return 'failed';
    }
    // Stopped twice in one opening, the book shows with its scripts off
    // and says so.
    const scriptsOff = scriptsOffFor(window.location.href, bookUuid, replaceAddress);
    const afterStop = scripts.stops.opening(bookUuid, scriptsOff);
    scripts.run.current = (look.state ? bookScriptsAllowed(look.state) : parts.allowScripts) && !scriptsOff;
    // A book whose scripts run is shown from a surface of its own origin,
    // without the page's script policy; any other book with that policy.
    // The page loads again for it and opens the book from the request
    // left for it.
    const inApp = window.location.protocol === 'bq-app:';
    const ownHost = inApp && scripts.run.current ? await bookOriginHost(bookUuid, bookOriginKey(pageStorage())) : null;
    if (!current()) return 'superseded';
    const ownOrigin = inApp
      ? bookScriptsQueryFor(window.location.search, ownHost)
      : scripts.run.current
        ? scriptsQueryFor(window.location.search, true)
        : null;
    if (ownOrigin) {
      if (!new URLSearchParams(window.location.search).get('bookUuid')) leaveOpenRequest(localStorage, bookUuid, at);
      window.location.replace(`${window.location.pathname}${ownOrigin}`);
      return 'reloading';
    }
    parts.flow.setBookFlow(null);
    parts.send({
      type: 'open',
      openId,
      source: surfaceSourceOf(prepared, bookFilesOriginFor(window.location, parts.surfaceHost)),
      lastLocation: prepared.last_cfi,
      lastFraction: prepared.last_percentage,
      at: at ?? null,
      layout: layoutOf(startFlow),
      allowScripts: scripts.run.current,
      appearance: opened?.a ?? null,
      sectionNotice: t('reader.section_unreadable'),
      brokenNotice: t('reader.section_not_xml'),
      namesParts: !prepared.text_source_format,
      crowdedNotice: t('reader.section_crowded'),
      pictureTooLargeNotice: t('reader.page_picture_too_large'),
      noteLabel: t('reader.book_note'),
      zoom: bookZoom,
      stoppedScripts: scripts.stops.sent(),
      stoppedNotice: t(scripts.stops.cause === 'layout' ? 'reader.section_too_large' : 'reader.scripts.stopped'),
      layOutAhead: !scripts.stops.stoppedLayout(bookUuid),
    });
    // The back end watches the page once a document with scripts is
    // shown ('scripts-shown'); the stops of one opening count together.
    emit(kReaderBookScriptsEvent, { running: false, afterStop });
    scripts.offNotice.current = scriptsOff;
    parts.device.offerOver(positions, { cfi: prepared.last_cfi, fraction: prepared.last_percentage }, current);
    void s.startReading();
    return 'sent';
  } catch (error) {
    // An earlier opening whose session the latest one closed fails here
    // too: that is no failure of the book shown.
    if (!current()) return 'superseded';
    openings.failed(openId);
    parts.nativePage.release();
    parts.status({ kind: 'failed', message: openingFailureText(error, bookUuid, step) });
    return 'failed';
  }
}

// The surface's messages about the latest opening: the book opened, the
// surface failed to open it, a part of it could not be shown, a page
// painted (its first page ends the images shown ahead of it).
export function openingHandlers(parts: OpeningParts): SurfaceHandlers {
  return {
    opened: (message, at) => {
      parts.status({ kind: 'ready' });
      parts.shownBook.opened(message);
      parts.flow.setBookFlow(message.bookFlow ?? null);
      document.body.classList.remove('reader-frame-preboot');
      parts.scripts.opened(message, at.session?.bookUuid ?? null, () => parts.notice(t('reader.scripts.off_after_stops')));
    },
    failed: (message) => {
      // Only the latest opening's messages come here.
      parts.openings.failed(parts.openings.current);
      parts.pageImage.clear();
      parts.nativePage.release();
      parts.status({ kind: 'failed', message: openFailureText(message.code, `${parts.session.current?.bookUuid ?? ''} (surface): ${message.message}`, t) });
    },
    missing: (message) => parts.problems.current?.add({ part: message.part, name: message.name }),
    painted: (message) => {
      if (parts.paints.painted(message.at) !== 'first-page') return;
      parts.pageImage.clear();
      parts.nativePage.release();
      parts.firstPageShown();
    },
  };
}
