// The offer of a book's scripts in the reader page: whether the scripts of
// the book shown run, whether they are offered (once per book), and the
// answer, which allows them for the book or for every book and opens the
// book again where it is, with them running; and the stops of scripts that
// did not yield, which the page was loaded again after.
import { useRef, useState } from 'preact/hooks';
import { emit, kReaderBookScriptsEvent } from '../ipc';
import type { FromSurface } from '../surface/protocol';
import type { SurfaceHandlers } from './surface_dispatch';
import { allowBookScripts, allowScriptsAlways, offersScripts, rememberScriptsOffered, ScriptStops, scriptsOffered, takeLayoutStopped, takeScriptsStopped } from './book_scripts';
import { backEnd } from './open_request';
import { pageStorage } from './open_problems';
import type { BookThemeState } from './reader_appearance';

type Opened = Extract<FromSurface, { type: 'opened' }>;

export interface ReaderScriptsOffer {
  offered: boolean;
  setOffered(offered: boolean): void;
  // Whether the scripts of the book shown run.
  readonly run: { current: boolean };
  // The book opening shows with its scripts off after they were stopped
  // twice, and says so once it is shown.
  readonly offNotice: { current: boolean };
  // The stops of the book's scripts, or of what a section of it took, the
  // page was loaded again after: the
  // mark of a stop leaves the address as the page is first drawn, so that a
  // later load is no such load.
  readonly stops: ScriptStops;
  answer(allow: 'book' | 'always' | null): Promise<void>;
  // The surface opened the book `bookUuid`: its scripts are offered when
  // they do not run; `notice` tells that they were turned off by their stops.
  opened(message: Opened, bookUuid: string | null, notice: () => void): void;
}

// `bookUuid`: the open book; `bookTheme`: its theme, which allows its
// scripts; `reopen`: opens the book again where it is.
export function useReaderScriptsOffer(bookUuid: () => string | null, bookTheme: () => BookThemeState | null | undefined, reopen: (bookUuid: string) => void): ReaderScriptsOffer {
  const [offered, setOffered] = useState(false);
  const run = useRef(false);
  const offNotice = useRef(false);
  const [stops] = useState(() => {
    const replace = (url: string) => history.replaceState(history.state, '', url);
    const script = takeScriptsStopped(window.location.href, replace);
    const layout = takeLayoutStopped(window.location.href, replace);
    return new ScriptStops(script || layout, layout && !script ? 'layout' : 'script');
  });
  return {
    offered,
    setOffered,
    run,
    offNotice,
    stops,
    answer: async (allow) => {
      setOffered(false);
      const book = bookUuid();
      const state = bookTheme();
      if (!book) return;
      rememberScriptsOffered(pageStorage(), book);
      if (!allow) return;
      try {
        if (allow === 'always') await allowScriptsAlways(backEnd);
        else if (state) await allowBookScripts(backEnd, state);
        else return;
      } catch (error) {
        console.warn(`book scripts could not be allowed: ${String(error)}`);
        return;
      }
      if (bookUuid() !== book) return;
      reopen(book);
    },
    opened: (message, book, notice) => {
      // A book whose scripts were turned off by its stops is not offered them.
      if (book && !offNotice.current && offersScripts(message, run.current, scriptsOffered(pageStorage(), book))) setOffered(true);
      if (offNotice.current) notice();
      offNotice.current = false;
    },
  };
}

// The surface's message of the book's scripts: a document with scripts is
// shown, which the back end watches from now on while they run.
export function scriptsHandlers(scripts: Pick<ReaderScriptsOffer, 'run'>): SurfaceHandlers {
  return {
    'scripts-shown': () => {
      if (scripts.run.current) emit(kReaderBookScriptsEvent, { running: true });
    },
  };
}
