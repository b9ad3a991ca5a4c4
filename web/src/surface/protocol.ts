// The messages between the reader page and the book surface in its frame.
// The surface has no command bridge: it reaches the back end only through
// these messages, over the port it hands the reader page, and the reader
// page answers only what the open book needs. The reader page's messages
// reach the surface as window messages of its parent frame.
import type { NativeArchiveSource } from './renderer/source/native_source';
import type { TranslationRequestItem } from './renderer/text/text_blocks';
import type { TranslationBlockSet } from './renderer/text/translation_blocks';
import type { PageZoom } from '../reader/page_zoom';
import type { Narration, NarrationCommand, NarrationFailure, NarrationPlace, NarrationState } from './renderer/narration/narration_player';

export const SURFACE_READY = 'brindlequay:surface-ready';

export type Flow = 'paginated' | 'scrolled';

export interface SurfaceLayout {
  // The reader's flow: the one it chose for this book (`flowChosen`), which
  // every section takes, or its usual one, which a book that asks for
  // another flow gives way to.
  flow: Flow;
  flowChosen?: boolean;
  // Columns at most; one column below the width the reader gives.
  maxColumns: 1 | 2;
  // Pixels at the top of the page that the reader's own bars cover; the
  // text starts below them.
  topInset?: number;
  // The same for fixed pages, which the top bar only covers while it is
  // shown, as it covers a picture: the read-aloud bar and the offer of the
  // book's scripts, not a top bar in more than one row (as `topInset` when
  // absent).
  fixedTopInset?: number;
}

// The layout's top inset in whole pixels, within what the bars may cover;
// `fixed`: that of fixed pages.
export function topInsetOf(layout: SurfaceLayout, fixed = false): number {
  return Math.min(240, Math.max(0, Math.round((fixed ? (layout.fixedTopInset ?? layout.topInset) : layout.topInset) ?? 0)));
}

// A PDF is read from the book's source file, in ranges through the back end.
export interface PDFSource {
  kind: 'pdf';
  name: string;
  size: number;
}

export type SurfaceSource = NativeArchiveSource | PDFSource;

// What the reader's theme changes on the pages.
export interface SurfaceAppearance {
  mode: 'light' | 'dark';
  fontScale: number;
  // The font-family list of the text, and the lists that stand for the
  // book's generic serif and sans-serif families.
  fontFamily: string;
  serifFamily: string;
  sansFamily: string;
  // Whether the book's embedded fonts, and local stand-ins for the fonts it
  // names, are kept before the chosen font.
  preservePublicationFonts: boolean;
  fontWeightOffset: number;
  // Percentages of the reader's line height and paragraph gap.
  lineSpacing: number;
  paragraphSpacing: number;
  // Page margins: 50 is the reader's usual width of each.
  horizontalMargin: number;
  verticalMargin: number;
  // Two pages side by side where the window is wide enough.
  doubleColumn: boolean;
  // Justified text on or off, or as the book sets it.
  justify: 'on' | 'off' | 'original';
  // A user font the family names, as a data URL.
  fontFace: { family: string; source: string } | null;
  // Words of the text broken at hyphens by its language, where the book
  // does not turn hyphens off.
  hyphenate: boolean;
  // In the dark mode, every text of the book in the theme's text colour with
  // no colour behind it, so that none is left dark on dark (the book's
  // pictures keep theirs); off for a book whose colours matter.
  themeColours?: boolean;
}

export type NavAction = 'next' | 'prev' | 'left' | 'right' | 'first' | 'last';

export type ToSurface =
  | {
      type: 'open';
      // Which opening of a book this is; the surface's messages carry it
      // (`SurfaceMessage`), so that the reader page can tell the messages
      // of a book it has left from those of the one it opens.
      openId: number;
      source: SurfaceSource;
      lastLocation: string | null;
      lastFraction: number | null;
      // A place to open at instead of the last one (a search hit's passage).
      at?: { target: string | number; quote?: string; words?: string[] } | null;
      layout: SurfaceLayout;
      allowScripts: boolean;
      appearance?: SurfaceAppearance | null;
      // The line shown, in the interface language, in place of a section
      // of the book that cannot be read.
      sectionNotice?: string;
      // The line shown in place of a part that is not well-formed XML.
      brokenNotice?: string;
      // Whether the pages shown in place of parts name the parts' files:
      // not for a book converted from its text, whose files are the
      // converter's own (false; named when left out).
      namesParts?: boolean;
      // The line shown in place of a part of more elements than can be laid out.
      crowdedNotice?: string;
      // The line of the page shown in place of a comic's page whose
      // picture is too large to draw.
      pictureTooLargeNotice?: string;
      // The name of the pop-up a book's note is shown in.
      noteLabel?: string;
      // The zoom of the book's fixed pages.
      zoom?: PageZoom;
      // The page was loaded again after the back end stopped a script of
      // this book that did not yield, or stopped the book for what a
      // section took to lay out or draw: that section shows
      // `stoppedNotice` instead.
      stoppedScripts?: boolean;
      stoppedNotice?: string;
      // False once the book was stopped in this opening for what a section
      // took to lay out or draw: no section is laid out ahead of the one
      // shown, since the next may take as much and stop the page while
      // the one before it is read; each is loaded as it is turned to.
      layOutAhead?: boolean;
    }
  | { type: 'zoom'; zoom: PageZoom }
  | { type: 'appearance'; appearance: SurfaceAppearance }
  // A PDF is about to be opened: its runtime and worker are got ready.
  | { type: 'prepare-pdf' }
  | { type: 'nav'; action: NavAction }
  // Back to the place left by a link, or forward again.
  | { type: 'link-step'; step: 'back' | 'forward' }
  // Escape pressed outside the book's pages: a note's pop-up closes.
  | { type: 'close-note' }
  // Whether the page-turn keys pressed in the book turn its pages there
  // (off while the reader page asks something of the reader).
  | { type: 'turn-keys'; enabled: boolean }
  // `quote`: a passage of the target's section to land on; `words`: the
  // words in it to outline (the whole passage without them).
  // `keepPlace`: the place left is kept for Back (a jump from the contents
  // or a list of the book's marks).
  | { type: 'go-to'; target: string | number; quote?: string; words?: string[]; keepPlace?: boolean }
  | { type: 'go-to-fraction'; fraction: number }
  | { type: 'layout'; layout: SurfaceLayout }
  | { type: 'range'; id: number; bytes?: ArrayBuffer; error?: string }
  // The back end's image of a PDF page (PNG bytes, or the address the
  // surface loads it from when asked for one), or why there is none.
  | { type: 'page-image'; id: number; bytes?: ArrayBuffer; address?: string; kept?: boolean; error?: string }
  // The back end's reading of the PDF (its pages and outline) or of one
  // of its pages (its size and text), or why there is none.
  | { type: 'pdf-layout'; id: number; value?: unknown; error?: string }
  // The highlights to draw: the whole set, replacing what was drawn.
  | { type: 'annotations'; items: Annotation[] }
  | { type: 'clear-selection' }
  // The keyboard's selection: grows or shrinks it by a word or a sentence,
  // starting at the first sentence of the page shown.
  | { type: 'select'; unit: 'word' | 'sentence'; forward: boolean }
  // Gives the keyboard focus to the page shown.
  | { type: 'focus-page' }
  // The active theme package's stylesheet (asset paths already resolved)
  // and page colour; an empty stylesheet removes the package.
  | { type: 'package-styles'; css: string; pageColour: string | null }
  // Takes the outline of the passages found off the pages.
  | { type: 'clear-search' }
  // The text blocks of the section shown, answered with `text-blocks`.
  | { type: 'list-text-blocks'; id: number }
  // Translations to show under the blocks of a section (when it is shown).
  | { type: 'translation-blocks'; set: TranslationBlockSet }
  // Read-aloud: a passage to cut (answered with `read-aloud-cut`), the
  // first or last passage of the section beside one, and the sentence to
  // highlight and keep in view (null: none).
  | { type: 'read-aloud-cut'; id: number; mode: 'from_current' | 'next' | 'previous'; anchor: ReadAloudAnchor | null }
  | { type: 'read-aloud-enter-section'; id: number; direction: 'previous' | 'next'; entry: 'start' | 'end'; fromSectionIndex: number }
  | { type: 'read-aloud-highlight'; mark: string | null }
  // A narrated book's own recording: the narration, then what to do with it.
  | { type: 'narration-load'; narration: Narration }
  | { type: 'narration-command'; command: NarrationCommand };

// Where read-aloud is to start: a section, the start of a passage in it
// (a CFI) and the sentence's mark.
export interface ReadAloudAnchor {
  section_index: number | null;
  locator: string | null;
  sentence_mark: string | null;
}

// A passage as SSML, one mark per sentence, each named by its sentence's CFI;
// `locator` is the CFI of the passage's start.
export interface ReadAloudPassage {
  ssml: string;
  sectionIndex: number;
  locator: string | null;
}

// A passage, or the end met instead: a section without (more) text, or no
// section in that direction.
export type ReadAloudCut = ReadAloudPassage | { end: 'section'; sectionIndex: number } | { end: 'book' };

export interface Annotation {
  cfi: string;
  color: string;
  // The highlighted text, by which a highlight on a PDF page is found again
  // when its range no longer covers it.
  text?: string;
}

// Where on the reader page a menu for a selection or a highlight goes.
export interface Anchor {
  x: number;
  top: number;
  bottom: number;
}

export interface TocEntry {
  label: string;
  href: string;
  subitems?: TocEntry[];
}

export interface Relocation {
  cfi: string | null;
  // The share of the book before the page, 1 on the page that shows the
  // book's end.
  fraction: number;
  chapter: string | null;
  // The table of contents entry of the chapter, and where the page ends.
  tocHref?: string | null;
  endCfi?: string | null;
  // The start of the page's text, for a bookmark's label.
  snippet?: string | null;
  // The page's text (capped), the context of a question about this page.
  pageText?: string | null;
  sectionIndex: number;
  // Reading time left in the section, when the renderer can tell: 0 where
  // the screen shows the section's end.
  sectionMinutesLeft: number | null;
  // Whether the reader moved here (a page turn, a scroll, a link or a place
  // gone to), not the book landing at the place it opened at or its pages
  // laid out again around the place shown.
  moved: boolean;
  // The place stands aside from the reading of the book (a note gone to by
  // a link, a body of notes): `fraction` is that of the place read before,
  // and the place is not saved.
  aside?: boolean;
  // Whether the reader reached the place by turning pages or scrolling, as
  // a reader reads, not by a jump: only that reaches the book's end.
  turned: boolean;
  // The page is one of a long section laid out so far only around it: it
  // can move once the rest of the section is laid out, which a later
  // relocation then tells.
  partial?: boolean;
}

export type FromSurface =
  // With scripts allowed, a document of the book that carries scripts is
  // about to be shown: the book's scripts may run from now on.
  | { type: 'scripts-shown' }
  // `scripted`: the package marks some of the book's documents scripted.
  // `bookFlow`: the flow the book asks for, if it asks for one.
  | { type: 'opened'; title: string | null; dir: 'ltr' | 'rtl'; fixedLayout: boolean; toc: TocEntry[]; pageList?: TocEntry[]; sectionFractions: number[]; scripted?: boolean; bookFlow?: Flow | null }
  | { type: 'relocate'; location: Relocation }
  // After each relocation: when the frame that shows the new place was
  // painted, as performance.timeOrigin + performance.now().
  | { type: 'painted'; at: number }
  | { type: 'failed'; message: string; code: string }
  | { type: 'external-link'; href: string }
  // Whether Back and Forward have places to go to among those left by links.
  | { type: 'link-steps'; back: boolean; forward: boolean }
  | { type: 'range'; id: number; offset: number; length: number }
  // A PDF page drawn by the back end to fit `width` x `height` CSS pixels
  // at `pixelRatio` device pixels to one; with `address`, the address of the
  // drawing instead of its bytes.
  // `picture`: only the page's pixels kept by the back end for the window
  // (answered `kept`), drawn when they are not kept already.
  | { type: 'page-image'; id: number; index: number; width: number; height: number; pixelRatio: number; address?: boolean; picture?: boolean }
  // The drawing at `address` has been read: the back end lets it go.
  | { type: 'page-drawing-read'; address: string }
  // The PDF's pages and outline (no `index`), or page `index`'s size and text.
  | { type: 'pdf-layout'; id: number; index?: number }
  // A PDF's page `shown` is on the screen in the page's own paint (null
  // while a turn is under way), and the next forward key turns to the page
  // `ahead`, the next backward key to the page `behind`, whose drawings
  // stand at their place in the view (device pixels).
  | { type: 'turn-ahead'; shown: number | null; ahead: TurnAhead | null; behind: TurnAhead | null }
  | { type: 'key'; key: string; shift: boolean; ctrl: boolean; alt: boolean }
  // Fixed pages laid out at a new scale: the share of their actual size.
  | { type: 'zoomed'; shown: number }
  // Ctrl with the wheel turned over the pages: up zooms in (1), down out.
  | { type: 'zoom-wheel'; direction: 1 | -1 }
  // A page-turn key pressed in the book turned the page there, at the time
  // both pages share; its relocation follows.
  | { type: 'key-turn'; action: NavAction; at: number }
  | { type: 'activity' }
  | { type: 'selection'; cfi: string; text: string; anchor: Anchor }
  | { type: 'selection-cleared' }
  | { type: 'annotation-clicked'; cfi: string; anchor: Anchor }
  // A highlight on a PDF page found again by its text at another range,
  // where it is drawn now.
  | { type: 'highlight-moved'; from: string; to: string }
  // A part of the book that could not be shown: a section that could not
  // be read (named by its file), an image missing from it.
  | { type: 'missing'; part: 'section' | 'image'; name: string }
  // Where on the screen the search hit gone to stands (its first word).
  | { type: 'hit-shown'; rect: { left: number; right: number; top: number; bottom: number } }
  // The section's blocks to translate, with the section and its href
  // (none when no section is shown).
  | { type: 'text-blocks'; id: number; sectionIndex: number | null; href: string | null; items: TranslationRequestItem[] }
  | { type: 'read-aloud-cut'; id: number; cut: ReadAloudCut }
  | { type: 'narration-state'; state: NarrationState; place: NarrationPlace | null; error?: NarrationFailure };

// The page a key turns a PDF to, drawn ahead, and where its drawing stands
// in the reader page's view, in device pixels.
export interface TurnAhead {
  page: number;
  x: number;
  y: number;
  width: number;
  height: number;
}

// A message of the surface, with the `openId` of the book it was opening or
// showing when it sent it (0 before the first).
export type SurfaceMessage = FromSurface & { openId: number };
