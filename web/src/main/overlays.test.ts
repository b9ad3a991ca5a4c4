// @vitest-environment happy-dom
import { h, render } from 'preact';
import { act } from 'preact/test-utils';
import { afterEach, describe, expect, it } from 'vitest';
import { setBridge } from '../ipc';
import { LibraryController } from './library_controller';
import { Overlays } from './overlays';

afterEach(() => {
  render(null, document.body);
  setBridge(null);
});

// The library's overlays in a host of their own, over a bridge whose calls
// never answer.
async function mountOverlays(): Promise<{ c: LibraryController; host: HTMLElement }> {
  setBridge({ invoke: () => new Promise(() => {}), listen: () => () => {}, emit() {} } as never);
  const host = document.createElement('div');
  document.body.append(host);
  const c = new LibraryController();
  await act(() => render(h(Overlays, { c }), host));
  return { c, host };
}

describe('the detail sheet', () => {
  it.each([
    ['Escape (the top panel closed)', (c: LibraryController) => c.closeTop()],
    ['its close button', () => document.querySelector<HTMLButtonElement>('.sheet-header button')!.click()],
  ])('closed with %s gives the focus back to the cover that opened it', async (_, close) => {
    const cover = document.createElement('button');
    document.body.append(cover);
    const { c, host } = await mountOverlays();
    cover.focus();
    await act(() => c.ui.set({ detailUuid: 'b1' }));
    // The sheet takes the focus as it opens.
    expect(document.activeElement?.closest('.sheet')).not.toBeNull();
    await act(() => void close(c));
    expect(document.querySelector('.sheet')).toBeNull();
    expect(document.activeElement).toBe(cover);
    render(null, host);
    cover.remove();
    host.remove();
  });
});

describe('the detail sheet of a book', () => {
  // The book's tile, and the menu item or the page that opened its sheet.
  it.each([
    ['from a menu item, gone with its menu', 'menu'],
    ['with the mouse, the focus left on the page', 'mouse'],
    ['from a cover redrawn while the sheet was open', 'redrawn'],
  ])('opened %s and closed with Escape or its close button gives the focus to the book\'s tile', async (_, how) => {
    for (const close of ['escape', 'button']) {
      const tile = document.createElement('div');
      tile.className = 'book-card';
      tile.setAttribute('data-book-uuid', 'b1');
      tile.innerHTML = '<button class="cover">cover</button><button class="card-menu-btn">…</button>';
      document.body.append(tile);
      const { c, host } = await mountOverlays();
      if (how === 'menu') {
        await act(() => c.ui.set({ menu: { x: 0, y: 0, items: [{ label: 'Details', run: () => c.ui.set({ menu: null, detailUuid: 'b1' }) }] } }));
        expect(document.activeElement?.textContent).toBe('Details');
        await act(() => (document.activeElement as HTMLButtonElement).click());
      } else {
        if (how === 'redrawn') tile.querySelector<HTMLButtonElement>('.cover')!.focus();
        else (document.activeElement as HTMLElement | null)?.blur();
        await act(() => c.ui.set({ detailUuid: 'b1' }));
        if (how === 'redrawn') tile.querySelector('.cover')!.replaceWith(Object.assign(document.createElement('button'), { className: 'cover', textContent: 'cover' }));
      }
      expect(document.activeElement?.closest('.sheet')).not.toBeNull();
      await act(() => void (close === 'escape' ? c.closeTop() : document.querySelector<HTMLButtonElement>('.sheet-header button')!.click()));
      expect(document.querySelector('.sheet')).toBeNull();
      expect([close, document.activeElement]).toEqual([close, tile.querySelector('.cover')]);
      render(null, host);
      tile.remove();
      host.remove();
    }
  });
});

describe('the activity list', () => {
  it('takes the focus as it opens, and gives it back to the button that opened it when Escape closes it', async () => {
    const button = document.createElement('button');
    document.body.append(button);
    const { c, host } = await mountOverlays();
    button.focus();
    await act(() => c.ui.set({ activityOpen: true }));
    expect(document.activeElement?.closest('.popover')).not.toBeNull();
    await act(() => void c.closeTop());
    expect(document.querySelector('.popover')).toBeNull();
    expect(document.activeElement).toBe(button);
    render(null, host);
    button.remove();
    host.remove();
  });
});

describe('a menu and the dialog it opens', () => {
  // A card's "…" menu, and the grid it sits in with a selected book first.
  const page = () => {
    const grid = document.createElement('div');
    grid.className = 'grid-window';
    grid.innerHTML = '<button aria-pressed="true">selected</button><button aria-pressed="false">kept</button><button class="more">…</button>';
    document.body.append(grid);
    return { grid, more: grid.querySelector<HTMLButtonElement>('.more')!, kept: grid.querySelectorAll('button')[1] };
  };
  const menu = { x: 0, y: 0, items: [{ label: 'Delete', run: () => {} }] };
  const dialog = { kind: 'confirm' as const, text: 'Delete?', action: 'Delete', danger: true, run: () => {} };

  it.each([
    ['the menu closed with Escape', async (c: LibraryController) => void c.closeTop(), false, 'opener'],
    ['its dialog closed with Escape', async (c: LibraryController) => (c.ui.set({ menu: null, dialog }), void c.closeTop()), false, 'opener'],
    ['its dialog closed after the book went', async (c: LibraryController) => (c.ui.set({ menu: null, dialog }), void c.closeTop()), true, 'grid'],
    ['the opener disabled meanwhile (the selection being deleted)', async (c: LibraryController) => void c.closeTop(), 'disable', 'grid'],
    ['its dialog, opened with the mouse (nothing had the focus), closed after the book went', async (c: LibraryController) => (c.ui.set({ menu: null, dialog }), void c.closeTop()), 'mouse', 'grid'],
  ])('%s gives the focus back', async (_, close, change, expected) => {
    const { grid, more, kept } = page();
    const { c, host } = await mountOverlays();
    if (change === 'mouse') more.remove();
    else more.focus();
    await act(() => c.ui.set({ menu }));
    expect(document.activeElement?.closest('.menu')).not.toBeNull();
    await act(async () => {
      if (change === true) more.remove();
      if (change === 'disable') more.disabled = true;
      await close(c);
    });
    expect(document.querySelector('.menu, .dialog')).toBeNull();
    // The first book not selected, past the one being deleted.
    expect(document.activeElement).toBe(expected === 'opener' ? more : kept);
    render(null, host);
    grid.remove();
    host.remove();
  });
});

describe('a menu', () => {
  it('goes through its items with the arrow keys, Home and End', async () => {
    const { c, host } = await mountOverlays();
    const items = ['Details', 'Pin', 'Delete'].map((label) => ({ label, run: () => {} }));
    await act(() => c.ui.set({ menu: { x: 0, y: 0, items } }));
    const focused = () => document.activeElement?.textContent;
    expect(focused()).toBe('Details');
    const press = (key: string) => document.activeElement!.dispatchEvent(new KeyboardEvent('keydown', { key, bubbles: true, cancelable: true }));
    for (const [key, expected] of [['ArrowDown', 'Pin'], ['ArrowDown', 'Delete'], ['ArrowDown', 'Delete'], ['Home', 'Details'], ['ArrowUp', 'Details'], ['End', 'Delete'], ['ArrowUp', 'Pin']]) {
      press(key);
      expect([key, focused()]).toEqual([key, expected]);
    }
    render(null, host);
    host.remove();
  });
});

describe('the failed imports of the activity list', () => {
  it('name each Retry button after its book, so that a screen reader tells them apart', async () => {
    const { c, host } = await mountOverlays();
    const failed = (book_uuid: string, title: string) => ({ kind: 'book_ingest', book_uuid, title, status: 'Failed', detail: '', raw_status: 'failed' });
    await act(() => c.ui.set({ jobs: [failed('b1', 'broken'), failed('b2', 'torn')], activityOpen: true }));
    const names = [...host.querySelectorAll('.popover .job button')].map((b) => b.getAttribute('aria-label'));
    expect(names).toEqual(['Retry broken', 'Retry torn']);
    render(null, host);
    host.remove();
  });
});

describe('the notice of refused files', () => {
  it('offers to show them, and the activity list opens marking those files', async () => {
    const { c, host } = await mountOverlays();
    const failed = (book_uuid: string, title: string) => ({ kind: 'book_ingest', book_uuid, title, status: 'Failed', detail: '', raw_status: 'failed' });
    await act(() => c.ui.set({ jobs: [failed('old', 'earlier'), failed('b1', 'broken'), failed('b2', 'torn')] }));
    await act(() => c.notice('2 files were refused: 1 damaged, 1 too large', ['b1', 'b2']));
    const show = host.querySelector<HTMLButtonElement>('.library-notice-show')!;
    expect(show.textContent).toBe('Show');
    await act(() => show.click());
    expect(host.querySelector('.library-notice')).toBeNull();
    const marked = [...host.querySelectorAll('.popover .job[data-marked] .job-title')].map((e) => e.textContent);
    expect(marked).toEqual(['broken', 'torn']);
    // Opened again from its button, the list marks nothing.
    await act(() => void c.closeTop());
    await act(() => c.ui.set({ activityOpen: true, activityMarked: [] }));
    expect(host.querySelectorAll('.popover .job[data-marked]').length).toBe(0);
    // A notice about no files has no such button.
    await act(() => c.notice('Could not open “x”.'));
    expect(host.querySelector('.library-notice-show')).toBeNull();
    render(null, host);
    host.remove();
  });
});

describe('a question dialog', () => {
  it.each([
    ['a confirmation', { kind: 'confirm' as const, text: 'Delete "Walden"?', action: 'Delete', danger: true, run: () => {} }, 'alertdialog', 'Delete "Walden"?'],
    ['a question to answer', { kind: 'prompt' as const, text: 'Name of the new folder', value: '', run: () => {} }, 'dialog', 'Name of the new folder'],
    ['the choice of books to sync', { kind: 'sync-choice' as const, names: ['One.epub'], paths: ['/tmp/b.zip'] }, 'dialog', 'Which of these books should sync'],
  ])('%s is named by its question, which a screen reader says as it opens', async (_, dialog, role, question) => {
    const { c, host } = await mountOverlays();
    await act(() => c.ui.set({ dialog: dialog as never }));
    const form = document.querySelector<HTMLElement>('.dialog')!;
    expect(form.getAttribute('role')).toBe(role);
    expect(document.getElementById(form.getAttribute('aria-labelledby') ?? '')?.textContent?.trim().startsWith(question)).toBe(true);
    render(null, host);
    host.remove();
  });
});
