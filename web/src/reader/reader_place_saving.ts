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

// `session`: the session the place was shown in; `open`: the open book's
// session when the user's input is known, which keeps the place only if it
// is the same.
export function placeShown(location: Relocation, session: PlaceSession | null, scriptsRun: boolean, acts: Pick<UserActs, 'caused'>, open: () => PlaceSession | null): void {
  if (!scriptsRun) return session?.relocated(location);
  if (!session) return;
  void acts.caused(kMoveActs).then((caused) => open() === session && session.relocated({ ...location, moved: caused }, true));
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
