import { describe, expect, it } from 'vitest';
import { BOOK_FLOW_KEY, openingFlow, shownFlow, storeChosenFlow } from './flow_choice';
import type { BookThemeState, ThemeDoc } from './reader_appearance';
import { MemoryStorage } from '../storage_test_support';

const themeDoc = (pageTurnMode: string): ThemeDoc => ({ themeMode: 'light', pageTurnMode, typography: { fontScale: 100, font: { kind: 'classic' } } });
function state(global: string, own: { mode: string; follows: boolean } | null): BookThemeState {
  const bookTheme = themeDoc(own?.mode ?? global);
  return {
    bookUuid: 'a',
    followsGlobal: own?.follows ?? true,
    hasOverrides: !!own,
    overrideEntryIds: own ? ['page_turn_mode'] : [],
    globalTheme: themeDoc(global),
    bookTheme,
    activeTheme: own && !own.follows ? bookTheme : themeDoc(global),
    updatedAt: null,
  };
}

describe('the flow a book opens in', () => {
  it("takes the theme's flow, not chosen, when nothing was chosen for the book", () => {
    const storage = new MemoryStorage();
    expect(openingFlow(storage, 'a', state('scroll', null))).toEqual({ flow: 'scrolled', chosen: false });
    expect(openingFlow(storage, 'a', state('opacity', null))).toEqual({ flow: 'paginated', chosen: false });
    // A page-turn mode kept in a book theme the book does not use is no choice.
    expect(openingFlow(storage, 'a', state('opacity', { mode: 'scroll', follows: true }))).toEqual({ flow: 'paginated', chosen: false });
    expect(openingFlow(null, 'a', null)).toEqual({ flow: 'paginated', chosen: false });
  });

  it("takes the book's own theme's page-turn mode as chosen for it", () => {
    expect(openingFlow(new MemoryStorage(), 'a', state('opacity', { mode: 'scroll', follows: false }))).toEqual({ flow: 'scrolled', chosen: true });
  });

  it('takes the flow chosen for the book over its theme, and for that book only', () => {
    const storage = new MemoryStorage();
    storeChosenFlow(storage, 'a', 'paginated');
    expect(openingFlow(storage, 'a', state('scroll', { mode: 'scroll', follows: false }))).toEqual({ flow: 'paginated', chosen: true });
    expect(openingFlow(storage, 'a', null)).toEqual({ flow: 'paginated', chosen: true });
    expect(openingFlow(storage, 'b', state('scroll', null))).toEqual({ flow: 'scrolled', chosen: false });
    storeChosenFlow(storage, 'a', 'scrolled');
    expect(JSON.parse(storage.getItem(BOOK_FLOW_KEY)!)).toEqual([['a', 'scrolled']]);
  });

  it('shows the book\'s flow until the reader chooses one', () => {
    expect(shownFlow({ flow: 'paginated', chosen: false }, 'scrolled')).toBe('scrolled');
    expect(shownFlow({ flow: 'scrolled', chosen: false }, null)).toBe('scrolled');
    expect(shownFlow({ flow: 'paginated', chosen: true }, 'scrolled')).toBe('paginated');
  });
});
