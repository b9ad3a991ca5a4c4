// @vitest-environment happy-dom
import { h, render } from 'preact';
import { act } from 'preact/test-utils';
import { afterEach, describe, expect, it } from 'vitest';
import { setBridge, type BookRow } from '../ipc';
import { LibraryController } from './library_controller';
import { ReadingHome } from './reading_home';

const book = (uuid: string, title: string) => ({ uuid, title, author: 'A', path: `books/${uuid}.epub`, cover_path: null, is_pinned: false, stats: null }) as unknown as BookRow;

afterEach(() => {
  render(null, document.body);
  setBridge(null);
});

describe('the books read recently', () => {
  it('name each remove button after its book, so that a screen reader tells them apart', async () => {
    const recent = [book('b1', 'Quay'), book('b2', 'Tide'), book('b3', 'Gull')];
    setBridge({
      invoke: async (cmd: string) => (cmd === 'get_recently_read_books' ? recent : cmd === 'get_reading_timeline_page' ? { items: [], next_cursor: null } : null),
      listen: () => () => {},
      emit() {},
    } as never);
    const host = document.createElement('div');
    document.body.append(host);
    await act(async () => render(h(ReadingHome, { c: new LibraryController(), openLibrary: () => {} }), host));
    await act(async () => {});
    const names = [...host.querySelectorAll('.recent-row .card-menu-btn')].map((b) => b.getAttribute('aria-label'));
    expect(names).toEqual(['Remove Tide from recently read', 'Remove Gull from recently read']);
  });

  it('set a Hebrew title right to left under an English interface, as the library does', async () => {
    const hebrew = { ...book('b1', 'ספר עברי'), title_direction: 'rtl', stats: { last_read_at: 1798850000, last_percentage: 0.1 } } as unknown as BookRow;
    const english = { ...book('b2', 'Tide'), stats: { last_read_at: 1798840000, last_percentage: 0.2 } } as unknown as BookRow;
    setBridge({
      invoke: async (cmd: string) =>
        cmd === 'get_recently_read_books' ? [english, hebrew] : cmd === 'get_reading_timeline_page' ? { items: [hebrew], next_cursor: null } : null,
      listen: () => () => {},
      emit() {},
    } as never);
    const host = document.createElement('div');
    document.body.append(host);
    await act(async () => render(h(ReadingHome, { c: new LibraryController(), openLibrary: () => {} }), host));
    await act(async () => {});
    const directions = [...host.querySelectorAll('.home-hero-title, .recent-row .card-title, .timeline-title')].map((el) => [el.textContent, el.getAttribute('dir')]);
    expect(directions).toEqual([
      ['Tide', 'auto'],
      ['ספר עברי', 'rtl'],
      ['ספר עברי', 'rtl'],
    ]);
  });
});
