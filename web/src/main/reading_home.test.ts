// @vitest-environment happy-dom
import { h, render } from 'preact';
import { act } from 'preact/test-utils';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { setBridge, type BookRow } from '../ipc';
import { LibraryController } from './library_controller';
import { ReadingHome } from './reading_home';
import { mountPage, press, unmountPagesAfterEach } from '../view_test_support';
import { flush } from '../ipc/controller_test_support';

const book = (uuid: string, title: string) => ({ uuid, title, author: 'A', path: `books/${uuid}.epub`, cover_path: null, is_pinned: false, stats: null }) as unknown as BookRow;

afterEach(() => {
  render(null, document.body);
  setBridge(null);
});

// The reading home over a back end that answers the recent books and one
// page of the timeline; the host it is drawn in.
async function mountHome(recent: BookRow[], timeline: BookRow[]): Promise<HTMLElement> {
  setBridge({
    invoke: async (cmd: string) =>
      cmd === 'get_recently_read_books' ? recent : cmd === 'get_reading_timeline_page' ? { items: timeline, next_cursor: null } : null,
    listen: () => () => {},
    emit() {},
  } as never);
  const host = document.createElement('div');
  document.body.append(host);
  await act(async () => render(h(ReadingHome, { c: new LibraryController(), openLibrary: () => {} }), host));
  await act(async () => {});
  return host;
}

describe('the books read recently', () => {
  it('name each remove button after its book, so that a screen reader tells them apart', async () => {
    const recent = [book('b1', 'Quay'), book('b2', 'Tide'), book('b3', 'Gull')];
    const host = await mountHome(recent, []);
    const names = [...host.querySelectorAll('.recent-row .card-menu-btn')].map((b) => b.getAttribute('aria-label'));
    expect(names).toEqual(['Remove Tide from recently read', 'Remove Gull from recently read']);
  });

  it('set a Hebrew title right to left under an English interface, as the library does', async () => {
    const hebrew = { ...book('b1', 'ספר עברי'), title_direction: 'rtl', stats: { last_read_at: 1798850000, last_percentage: 0.1 } } as unknown as BookRow;
    const english = { ...book('b2', 'Tide'), stats: { last_read_at: 1798840000, last_percentage: 0.2 } } as unknown as BookRow;
    const host = await mountHome([english, hebrew], [hebrew]);
    const directions = [...host.querySelectorAll('.home-hero-title, .recent-row .card-title, .timeline-title')].map((el) => [el.textContent, el.getAttribute('dir')]);
    expect(directions).toEqual([
      ['Tide', 'auto'],
      ['ספר עברי', 'rtl'],
      ['ספר עברי', 'rtl'],
    ]);
  });
});

describe('a library that cannot be read', () => {
  it('says why on the home with a way to try again, and shows the books once a read answers', async () => {
    let full = true;
    setBridge({
      invoke: async (cmd: string) => {
        if (cmd === 'get_recently_read_books') {
          if (full) throw { code: 'disk_full', message: 'database or disk is full' };
          return [book('b1', 'Quay')];
        }
        return cmd === 'get_reading_timeline_page' ? { items: [], next_cursor: null } : null;
      },
      listen: () => () => {},
      emit() {},
    } as never);
    const host = document.createElement('div');
    document.body.append(host);
    const c = new LibraryController();
    // The shelf failed with the home; its retry reads both again.
    const shelfReset = vi.spyOn(c.list, 'reset').mockResolvedValue(undefined as never);
    await act(async () => render(h(ReadingHome, { c, openLibrary: () => {} }), host));
    await act(async () => {});
    const line = host.querySelector('.error-line');
    expect(line?.textContent).toBe('The library could not be read: The disk of this computer is full. Free some space on it, then try again. Try again');
    full = false;
    await act(async () => (line?.querySelector('button') as HTMLButtonElement).click());
    await act(async () => flush());
    expect(host.querySelector('.error-line')).toBeNull();
    expect(host.querySelector('.home-hero-title')?.textContent).toBe('Quay');
    expect(shelfReset).toHaveBeenCalledTimes(1);
  });
});

describe('the reading profile with the keyboard', () => {
  unmountPagesAfterEach();

  const audit = (lastAttempt: number | null) => ({
    overall_index: 40,
    level: 'basic',
    ai_state: { last_success_at: lastAttempt, last_attempt_at: lastAttempt, failure_count: 0, next_retry_at: null, last_error: null, has_current_ai_profile: lastAttempt !== null },
  });

  it('keeps the focus on Refresh while the reading profile is refreshed, and says how it stands as it changes', async () => {
    const replies: Record<string, unknown> = {
      get_recently_read_books: [],
      get_reading_timeline_page: { items: [], next_cursor: null, has_more: false },
      get_user_profile_audit_overview: audit(null),
      refresh_user_profile_audit: audit(null),
    };
    const calls: string[] = [];
    setBridge({ invoke: async (cmd: string) => (calls.push(cmd), replies[cmd] ?? null), listen: () => () => {}, emit() {} } as never);
    const host = await mountPage(ReadingHome, { c: new LibraryController(), openLibrary: () => {} });
    const button = host.querySelector<HTMLButtonElement>('#home-profile-refresh')!;
    await press(button);
    expect(button.disabled).toBe(false);
    expect(button.getAttribute('aria-disabled')).toBe('true');
    expect(document.activeElement).toBe(button);
    expect(host.querySelector('#home-profile-ai')?.getAttribute('aria-live')).toBe('polite');
    // A press meanwhile asks for no second refresh.
    await act(async () => button.click());
    expect(calls.filter((cmd) => cmd === 'refresh_user_profile_audit')).toHaveLength(1);
  });
});

describe("the timeline's More", () => {
  unmountPagesAfterEach();

  it('keeps the focus while a page loads, and gives it to the first entry loaded when the last page took the button away', async () => {
    const read = (uuid: string, title: string, at: number) => ({ ...book(uuid, title), stats: { last_read_at: at, last_percentage: 0.1 } }) as unknown as BookRow;
    let answer: (page: object) => void = () => {};
    const calls: unknown[] = [];
    setBridge({
      invoke: (cmd: string, args: { cursor?: string | null }) => {
        if (cmd !== 'get_reading_timeline_page') return Promise.resolve(cmd === 'get_recently_read_books' ? [] : null);
        calls.push(args.cursor);
        if (!args.cursor) return Promise.resolve({ items: [read('b1', 'Quay', 1798850000)], next_cursor: 'c2', has_more: true });
        return new Promise((resolve) => (answer = resolve));
      },
      listen: () => () => {},
      emit() {},
    } as never);
    const host = await mountPage(ReadingHome, { c: new LibraryController(), openLibrary: () => {} });
    const more = host.querySelector<HTMLButtonElement>('.home-timeline > .button')!;
    await press(more);
    expect([document.activeElement === more, more.disabled, more.getAttribute('aria-disabled')]).toEqual([true, false, 'true']);
    // A press meanwhile asks for no page more.
    await act(async () => more.click());
    expect(calls).toEqual([null, 'c2']);
    await act(async () => answer({ items: [read('b2', 'Tide', 1798840000)], next_cursor: null, has_more: false }));
    await act(flush);
    expect(host.querySelector('.home-timeline > .button')).toBeNull();
    expect(document.activeElement?.textContent).toContain('Tide');
  });
});
