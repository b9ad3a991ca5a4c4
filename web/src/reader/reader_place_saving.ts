// Where the reader is in the open book, kept by the book's session: each
// place shown goes to it, and what it has not saved yet is saved when the
// page is hidden or left. A book whose scripts run may move its pages
// itself and make the surface say anything of a move: its places are kept
// for the moves the user's input caused (a page turned into the next
// section is laid out around its start, which the surface does not count
// as a move).
import type { Relocation } from '../surface/protocol';
import type { ReaderSession } from './reader_session';
import { kMoveActs, type UserActs } from './user_acts';

export type PlaceSession = Pick<ReaderSession, 'relocated' | 'flush' | 'setVisible'>;
export type SavingSession = Pick<ReaderSession, 'settled' | 'onSettled'>;

// `session`: the session the place was shown in; `open`: the open book's
// session when the user's input is known, which keeps the place only if it
// is the same. Resolves once the place has gone to the session (at once
// for a book whose scripts do not run).
export async function placeShown(location: Relocation, session: PlaceSession | null, scriptsRun: boolean, acts: Pick<UserActs, 'caused'>, open: () => PlaceSession | null): Promise<void> {
  if (!scriptsRun) return session?.relocated(location);
  if (!session) return;
  const caused = await acts.caused(kMoveActs);
  if (open() === session) session.relocated({ ...location, moved: caused }, true);
}

// Marks on the page's root (data-place-saved) whether the place of the page
// shown is saved for good: "true" once that page is not one of a long
// section laid out only around it (whose rest, laid out later, can move it)
// and the session has saved every place it took, "false" while either is
// still to come. A driver of the reader waits for it before it reads the
// saved place.
export class PlaceSavedMark {
  private partial = false;
  private taking = 0;
  private watched: SavingSession | null = null;

  constructor(
    private readonly root: Pick<HTMLElement, 'dataset'>,
    private readonly open: () => SavingSession | null,
  ) {}

  // A place shown in `session`, going to it by `taken`.
  shown(location: Relocation, session: SavingSession | null, taken: Promise<void>): void {
    this.partial = location.partial === true;
    if (session && session !== this.watched) {
      this.watched = session;
      session.onSettled = () => this.update();
    }
    this.taking++;
    this.update();
    const done = () => {
      this.taking--;
      this.update();
    };
    void taken.then(done, done);
  }

  update(): void {
    const session = this.open();
    this.root.dataset.placeSaved = String(!this.partial && this.taking === 0 && (session?.settled ?? true));
  }
}

// Saves the open book's place as the page is hidden (pausing its reading
// session) or left, until the returned function is called.
export function listenPlaceSaving(open: () => PlaceSession | null): () => void {
  const onVisibility = () => void open()?.setVisible(document.visibilityState === 'visible');
  document.addEventListener('visibilitychange', onVisibility);
  const onLeave = () => void open()?.flush();
  window.addEventListener('pagehide', onLeave);
  return () => {
    document.removeEventListener('visibilitychange', onVisibility);
    window.removeEventListener('pagehide', onLeave);
  };
}
