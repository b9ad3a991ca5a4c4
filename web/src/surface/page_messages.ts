// The reader page's messages that the parts of a book's view answer the same
// way wherever the pages are shown (the framed surface, or a PDF shown by
// the reader page itself): highlights, search hits, translations, keys,
// read-aloud, the selection, the focus, page turns, places gone to and the
// way back from them.
import { BookLanding } from './book_landing';
import { Highlights } from './highlights';
import { KeyInput } from './key_input';
import { LinkJumps } from './link_jumps';
import type { NotePopup } from './note_popup';
import { PageSelection } from './page_selection';
import { PlaceReports } from './place_reports';
import type { NavAction, ToSurface } from './protocol';
import type { BookView as View } from './renderer/book_view';
import { pageUnit } from '../reader/page_zoom';
import { ReadAloud } from './read_aloud';
import { SearchHits } from './search_hits';
import { readingSection, sectionDocument, type SurfaceState } from './surface_state';
import { Translations } from './translations';

export interface PageParts {
  surface: SurfaceState;
  highlights: Highlights;
  search: SearchHits;
  translations: Translations;
  keys: KeyInput;
  readAloud: ReadAloud;
  selection: PageSelection;
  landing: BookLanding;
  places: PlaceReports;
  navigate(action: NavAction): Promise<void>;
  // Gives the keyboard's focus to the page the reader reads (its document,
  // none before a page is shown; `start`: the start of the page shown).
  focus(doc: Document | null, start: Range | null): void;
  // The jump last asked for (a place gone to), settled when its page is
  // shown: the focus is given to the page after it.
  jumping: Promise<unknown>;
  // Closes what stands over the page (a note's pop-up) as it is left; with
  // `keepPlace`, the place left is kept for Back.
  leavePage(keepPlace: boolean): void;
  // The links followed and the jumps made, for Back and Forward.
  jumps: LinkJumps;
}

export interface PagePartsOptions {
  notes: NotePopup;
  navigate(action: NavAction): Promise<void>;
  focus(doc: Document | null, start: Range | null): void;
}

// The parts of a book's view on `surface`.
export function makePageParts(surface: SurfaceState, options: PagePartsOptions): PageParts {
  const landing = new BookLanding(surface);
  const jumps = new LinkJumps(surface, () => options.notes.close());
  return {
    surface,
    keys: new KeyInput(surface, options.notes, options.navigate),
    highlights: new Highlights(surface),
    selection: new PageSelection(surface),
    search: new SearchHits(surface),
    readAloud: new ReadAloud(surface),
    translations: new Translations(surface),
    landing,
    places: new PlaceReports(surface, landing),
    navigate: options.navigate,
    focus: options.focus,
    jumping: Promise.resolve(),
    leavePage: (keepPlace) => {
      options.notes.close();
      if (keepPlace) jumps.keepPlace(surface.view);
    },
    jumps,
  };
}

// Answers `message`; false for one that is not of these.
export async function answerPageMessage(parts: PageParts, message: ToSurface): Promise<boolean> {
  const { surface, highlights, search, translations, keys, readAloud, selection } = parts;
  switch (message.type) {
    case 'annotations':
      highlights.set(message.items);
      return true;
    case 'clear-search':
      search.clearSearch();
      return true;
    case 'list-text-blocks':
      translations.listBlocks(message.id);
      return true;
    case 'translation-blocks':
      translations.apply(message.set);
      return true;
    case 'turn-keys':
      keys.turnKeys = message.enabled;
      return true;
    case 'read-aloud-cut':
      surface.post({ type: 'read-aloud-cut', id: message.id, cut: await readAloud.cutter.cut(message.mode, message.anchor).catch(() => ({ end: 'book' as const })) });
      return true;
    case 'read-aloud-enter-section':
      surface.post({ type: 'read-aloud-cut', id: message.id, cut: await readAloud.cutter.enterSection(message.direction, message.entry, message.fromSectionIndex).catch(() => ({ end: 'book' as const })) });
      return true;
    case 'read-aloud-highlight':
      await readAloud.highlight(message.mark);
      return true;
    case 'narration-load':
      readAloud.narration.load(message.narration);
      return true;
    case 'narration-command':
      await readAloud.narration.command(message.command);
      return true;
    case 'clear-selection':
      for (const { doc } of surface.view?.getContents() ?? []) doc?.getSelection()?.removeAllRanges();
      return true;
    case 'select':
      selection.selectByKeys(message.unit, message.forward);
      return true;
    case 'focus-page': {
      // Asked for with a jump (a Contents entry, Back): the focus goes to the
      // page gone to, not the one left.
      await parts.jumping.catch(() => {});
      const index = readingSection(surface);
      const doc = index === null ? null : sectionDocument(surface, index);
      const shown = (surface.view?.lastLocation as { range?: Range } | null)?.range ?? null;
      parts.focus(doc, shown && shown.startContainer.ownerDocument === doc ? shown : null);
      return true;
    }
    case 'nav':
      if (surface.view?.opened) await parts.navigate(message.action);
      return true;
    case 'close-note':
      parts.leavePage(false);
      return true;
    case 'link-step': {
      const jump = parts.jumps.step(message.step).catch(() => {});
      parts.jumping = jump;
      await jump;
      return true;
    }
    case 'go-to':
    case 'go-to-fraction': {
      if (!surface.view?.opened) return true;
      const jump = goTo(parts, message);
      parts.jumping = jump;
      await jump;
      return true;
    }
  }
  return false;
}

async function goTo(parts: PageParts, message: Extract<ToSurface, { type: 'go-to' | 'go-to-fraction' }>): Promise<void> {
  const { surface, search, readAloud, places } = parts;
  parts.leavePage(message.type === 'go-to' && !!message.keepPlace);
  const since = places.count;
  let section: number | null = null;
  if (message.type === 'go-to') section = await search.goTo(message.target, message.quote, message.words);
  else await surface.view!.goToFraction(message.fraction);
  // A jump (the contents, a search hit, a note, the slider) takes a
  // narration playing along to the page gone to, once the view has
  // reported that page: the renderer may report it after the jump settles.
  await places.jumpShown(since, section);
  await readAloud.narration.command({ kind: 'follow' });
}

// The view's events the parts follow: highlights drawn and clicked, a
// section's overlay made again (its marks go back on it), and each place
// shown (`shown`: told the section first).
export function followView(parts: PageParts, v: View, shown: (section: number | null) => void = () => {}): void {
  const { surface, highlights, search, readAloud, places } = parts;
  highlights.watch(v);
  v.addEventListener('create-overlay', (e) => {
    const { index } = e.detail;
    readAloud.redraw(v, index);
    search.redraw(v, index);
    highlights.redraw(v, index);
  });
  v.addEventListener('relocate', (e) => {
    const d = e.detail;
    surface.currentSection = d.section?.current ?? d.index ?? surface.currentSection;
    shown(surface.currentSection);
    places.relocated(v, d);
  });
}

// Fixed pages laid out at a new scale: the reader page is told the share of
// their actual size (`keepAnchor` first keeps the point a wheel zoomed at).
export function reportZoom(surface: SurfaceState, v: View, keepAnchor: () => void): void {
  v.addEventListener('zoomed', (e) => {
    const scale = e.detail.scale;
    if (surface.view !== v || !Number.isFinite(scale)) return;
    keepAnchor();
    surface.post({ type: 'zoomed', shown: scale / pageUnit(surface.showsPDF) });
  });
}
