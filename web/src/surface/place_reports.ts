// Where the reader is, told to the reader page: each place the renderer
// shows, once the frame that shows it is painted (and when it was painted),
// whether the reader moved there, and the jumps waited for until the place
// gone to is reported.
import type { BookLanding } from './book_landing';
import type { Relocation } from './protocol';
import type { BookView as View, Location } from './renderer/book_view';
import type { SurfaceState } from './surface_state';
import { frameOf } from './renderer/frame_of';

// The most of a page's text a relocation carries.
const kPageTextLimit = 6000;
// How long a jump's place is waited for before what depends on it goes on.
const kJumpShownMs = 2000;
// The longest a relocation waits for its frame before it is reported.
const kReportLatestMs = 250;

// The documents of the pages on the screen, not of the hidden ones the
// fixed layout keeps ready.
function shownDocuments(v: View): Document[] {
  return v.getContents().flatMap(({ doc }) => (doc && !frameOf(doc)?.inert ? [doc] : []));
}

// Where the renderer's relocation puts the reader: the place, the end of
// the page and the start of its text.
function relocation(v: View, d: Location, shown: Document[]): Omit<Relocation, 'moved' | 'turned'> {
  const sectionIndex: number = d.section?.current ?? d.index ?? 0;
  let endCfi: string | null = null;
  let snippet: string | null = null;
  let pageText: string | null = null;
  try {
    const range = d.range as Range | undefined;
    if (range) {
      const end = range.cloneRange();
      end.collapse(false);
      endCfi = v.getCFI(sectionIndex, end);
      pageText = range.toString().replace(/\s+/g, ' ').trim().slice(0, kPageTextLimit) || null;
      snippet = pageText?.slice(0, 160) || null;
    }
  } catch {
    // A page without a text range (an image, a PDF page) has no end.
  }
  // A fixed-layout page has no text range: its text is that of the pages
  // on the screen (a PDF page's text layer).
  if (!snippet && !d.range) {
    const onScreen = shown.filter((doc) => {
      const rect = frameOf(doc)?.getBoundingClientRect();
      return !!rect && rect.width > 0 && rect.right > 0 && rect.left < innerWidth;
    });
    const text = onScreen.map((doc) => doc.body?.textContent ?? '').join(' ');
    pageText = text.replace(/\s+/g, ' ').trim().slice(0, kPageTextLimit) || null;
    snippet = pageText?.slice(0, 160) || null;
  }
  return {
    cfi: d.cfi ?? null,
    fraction: Number(d.fraction) || 0,
    chapter: d.tocItem?.label ?? null,
    tocHref: d.tocItem?.href ?? null,
    endCfi,
    snippet,
    pageText,
    sectionIndex,
    sectionMinutesLeft: Number.isFinite(d.time?.section) ? d.time!.section : null,
    partial: d.partial === true,
  };
}

// The frame that shows a new place: when it was painted, as the time both
// pages share, and the latest a report of the place waits for it (by
// Date.now()).
interface ShownPaint {
  painted: Promise<number>;
  latest: number;
}

function placeShown(): ShownPaint {
  const latest = Date.now() + kReportLatestMs;
  const painted = new Promise<number>((resolve) => requestAnimationFrame(() => setTimeout(() => resolve(performance.timeOrigin + performance.now()), 0)));
  return { painted, latest };
}

// Whether the place of section `index` stands aside from the reading of the
// book: a section out of the reading order (a body of notes), or the one a
// link took the reader to a note in.
function asidePlace(surface: SurfaceState, v: View, index: number): boolean {
  return surface.noteSection?.index === index || (v.book?.sections?.[index]?.linear === 'no' && v.book.sections.some((s) => s?.linear !== 'no'));
}

export class PlaceReports {
  // The share of the book read at the last place in its reading, which a
  // place aside from it reports instead of its own (the end of the book,
  // for notes kept after the text).
  private readFraction: number | null = null;
  // The relocations the view has reported, and what waits for the next.
  private relocations = 0;
  private readonly waiters: Array<() => void> = [];
  // The paint of the place the paginator has shown and not yet worked out: its
  // relocation follows the frame that shows it. A fixed layout reports its
  // place as it shows it, and its paint is awaited from then.
  private shownPaint: ShownPaint | null = null;
  // Whether the reader moved to that place (movedBy), told when it was shown.
  private shownMoved = false;
  // And whether it turned pages to get there (turnedBy).
  private shownTurned = false;

  constructor(
    private readonly surface: SurfaceState,
    private readonly landing: BookLanding,
  ) {}

  // The relocations reported so far, for jumpShown.
  get count(): number {
    return this.relocations;
  }

  // The view of a book opened has shown no place yet.
  reset(): void {
    this.shownPaint = null;
    this.readFraction = null;
    this.surface.noteSection = null;
  }

  // The paginator has shown a new place, for `reason`.
  shown(reason: unknown): void {
    this.shownPaint = placeShown();
    this.shownMoved = this.landing.movedBy(reason);
    this.shownTurned = this.landing.turnedBy(reason);
    if (this.shownMoved) this.landing.readerMoved();
  }

  // The view `v` reports the place `d` (its relocation's detail).
  relocated(v: View, d: Location): void {
    this.relocations += 1;
    for (const wake of this.waiters.splice(0)) wake();
    // The pages shown now (the renderer keeps others ready, inert); the rest
    // of the report is worked out after the new place has been painted, off
    // the frame of the page turn.
    const shown = d.range ? [] : shownDocuments(v);
    const index: number = d.section?.current ?? d.index ?? 0;
    const note = this.surface.noteSection;
    if (note?.index === index) note.shown = true;
    else if (note?.shown) this.surface.noteSection = null;
    const aside = asidePlace(this.surface, v, index);
    const fraction = aside ? this.readFraction : (Number(d.fraction) || 0);
    if (!aside) this.readFraction = fraction;
    const paint = this.shownPaint ?? placeShown();
    // A fixed layout shows no place before it reports it: its pages move by
    // turns (its reason 'page') and places gone to alone.
    const moved = this.shownPaint ? this.shownMoved : this.landing.movedBy(undefined);
    const turned = this.shownPaint ? this.shownTurned : this.landing.turnedBy(d.reason);
    this.shownPaint = null;
    let sent = false;
    // A book closed meanwhile reports nothing more.
    const report = () => {
      if (sent || this.surface.view !== v) return;
      sent = true;
      const place = relocation(v, d, shown);
      this.surface.post({ type: 'relocate', location: aside ? { ...place, fraction: fraction ?? place.fraction, moved, turned, aside } : { ...place, moved, turned } });
    };
    // A view that puts the text of a page in after its paint tells when it
    // is in (`settled`): the report reads it.
    const settled: Promise<void> = d.settled ?? Promise.resolve();
    void paint.painted.then(async (at) => {
      await settled;
      if (this.surface.view !== v) return;
      report();
      // The reader page learns when the new place was painted on the time
      // both pages share: the relocation reaches it later than the frame.
      this.surface.post({ type: 'painted', at });
    });
    // A page that paints no frames (hidden) still reports where it is.
    setTimeout(report, Math.max(0, paint.latest - Date.now()));
  }

  // Resolves once the view has reported a place since it had reported
  // `since` relocations (in section `section`, when known), or after
  // kJumpShownMs.
  jumpShown(since: number, section: number | null): Promise<void> {
    const shown = () => this.relocations > since && (section === null || this.surface.currentSection === section);
    if (shown()) return Promise.resolve();
    return new Promise((resolve) => {
      let settled = false;
      const finish = () => {
        settled = true;
        clearTimeout(timer);
        resolve();
      };
      const timer = setTimeout(finish, kJumpShownMs);
      const check = () => {
        if (settled) return;
        if (shown()) finish();
        else this.waiters.push(check);
      };
      this.waiters.push(check);
    });
  }
}
