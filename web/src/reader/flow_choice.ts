// The flow a book is read in: the reader's choice for that book (the
// toolbar's Scrolled view, or a page-turn mode in the book's own theme),
// which wins; else the flow the book asks for; else the theme's.
import type { Flow } from '../surface/protocol';
import { BookValues } from './book_values';
import { flowOf, type BookThemeState } from './reader_appearance';

export interface FlowChoice {
  flow: Flow;
  // Chosen for this book: every section takes it, whatever the book asks.
  chosen: boolean;
}

export const BOOK_FLOW_KEY = 'brindle-quay.book-flow';
const kChosen = new BookValues<Flow>(BOOK_FLOW_KEY, (value) => (value === 'scrolled' || value === 'paginated' ? value : null));

export const storeChosenFlow = (storage: Pick<Storage, 'getItem' | 'setItem'> | null, bookUuid: string, flow: Flow): void => kChosen.set(storage, bookUuid, flow);

// The flow asked of the pages on opening a book; `theme`: the book's theme
// state, null when it could not be read.
export function openingFlow(storage: Pick<Storage, 'getItem'> | null, bookUuid: string, theme: BookThemeState | null): FlowChoice {
  const chosen = kChosen.get(storage, bookUuid);
  if (chosen) return { flow: chosen, chosen: true };
  if (!theme) return { flow: 'paginated', chosen: false };
  const ownTheme = !theme.followsGlobal && theme.overrideEntryIds.includes('page_turn_mode');
  return { flow: flowOf(theme.activeTheme), chosen: ownTheme };
}

// The flow the pages are shown in, as the toolbar tells it.
export const shownFlow = (choice: FlowChoice, bookFlow: Flow | null): Flow => (choice.chosen ? choice.flow : (bookFlow ?? choice.flow));
