// The surface's messages handed to the concerns of the reader page that
// own them: each concern gives a table of its handlers by message type
// (the narration's, the search's, the annotations', the zoom's...), and a
// message goes to the one handler of its type; a type no table names is
// not the reader page's business.
import type { FromSurface } from '../surface/protocol';
import type { ReaderSession } from './reader_session';
import { actOnReport, type ActKind, type UserActs } from './user_acts';

// What the page knows as a message comes in.
export interface SurfaceMoment {
  // The open book's session as the message came, null with no book open.
  readonly session: ReaderSession | null;
  // Carries out `act` for a report a book's script could make up (a
  // selection, a highlight pressed, a zoom by the wheel): at once in a book
  // without scripts, after the user's input of one of the kinds `needs`
  // names in one with them, while the same book is open.
  reported(needs: { kinds: ActKind[]; withinMs: number }, act: () => void): void;
}

type Handler<T extends FromSurface['type']> = (message: Extract<FromSurface, { type: T }>, at: SurfaceMoment) => void;

// One concern's handlers of the surface's messages, by type.
export type SurfaceHandlers = { [T in FromSurface['type']]?: Handler<T> };

// Hands `message` to its handler among `handlers`.
export function dispatchSurface(handlers: SurfaceHandlers, message: FromSurface, at: SurfaceMoment): void {
  const handle = handlers[message.type] as Handler<FromSurface['type']> | undefined;
  handle?.(message, at);
}

// The tables of the page's concerns as one. A type is one concern's: a type
// two tables name is a fault of the page, said at once.
export function joinHandlers(...tables: SurfaceHandlers[]): SurfaceHandlers {
  const joined: Record<string, unknown> = {};
  for (const table of tables) {
    for (const [type, handle] of Object.entries(table)) {
      if (type in joined) throw new Error(`two handlers of the surface's "${type}"`);
      joined[type] = handle;
    }
  }
  return joined as SurfaceHandlers;
}

// The moment a message comes: the session open then, and the rule for the
// reports a book's script could make up, `scripted` telling whether the
// book shown runs its scripts and `acts` what the user did.
export function surfaceMoment(session: { readonly current: ReaderSession | null }, scripted: () => boolean, acts: Pick<UserActs, 'caused'>): SurfaceMoment {
  const s = session.current;
  // The book the message came in is still the one open.
  const stillOpen = () => session.current === s;
  return { session: s, reported: (needs, act) => actOnReport(scripted(), acts, needs, stillOpen, act) };
}
