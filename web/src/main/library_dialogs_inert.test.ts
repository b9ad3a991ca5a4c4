// @vitest-environment happy-dom
import { h, render } from 'preact';
import { act } from 'preact/test-utils';
import { afterEach, describe, expect, it } from 'vitest';
import { setBridge } from '../ipc';
import { BatchThemeController, type BatchView } from '../library/batch_theme';
import { BatchThemeDialog } from '../library/batch_theme_dialog';
import { OrganiseController } from '../library/organise_controller';
import { OrganiseDialog } from '../library/organise_dialog';
import { clippingsImport } from './clippings';
import type { KindleClippingsPreview } from './clippings_model';
import { LibraryController } from './library_controller';
import { Overlays } from './overlays';

afterEach(() => {
  for (const el of [...document.body.children]) {
    render(null, el);
    el.remove();
  }
  clippingsImport.set({ preview: null, choices: {}, busy: false, error: null, result: null });
  setBridge(null);
});

const batchView: BatchView = {
  sessionId: 's1',
  bookCount: 2,
  followsGlobal: true,
  entries: {},
  overrideEntryIds: [],
  changedCount: 0,
  skippedCount: 0,
  hasChanges: false,
  displayTheme: { themeMode: 'system', typography: { fontScale: 1, font: { kind: 'default' } } },
};
const clippings: KindleClippingsPreview = {
  raw_path: '/data/clippings.txt',
  total_items: 1,
  total_highlights: 1,
  total_notes: 0,
  canonical_excerpts: 1,
  new_highlights: 1,
  new_notes: 0,
  books: [{ key: 'keeper::', title: 'Keeper', author: null, item_count: 1, canonical_excerpt_count: 1, note_count: 0, new_highlight_count: 1, new_note_count: 0, matched_book_uuid: null, match_confidence: 'none', candidates: [] }],
};

// The window as main.tsx lays it out: the page (sidebar and grid), then a host
// of its own for the overlays, the batch theme and the Organise dialogs.
async function mountWindow() {
  setBridge({ invoke: () => new Promise(() => {}), listen: () => () => {}, emit() {} } as never);
  const page = document.createElement('div');
  page.innerHTML = '<nav><button>Library</button></nav><div class="grid-window"><button class="more">…</button></div>';
  const alreadyInert = document.createElement('div');
  alreadyInert.setAttribute('inert', '');
  document.body.append(page, alreadyInert);
  const c = new LibraryController();
  const b = new BatchThemeController();
  const o = new OrganiseController();
  for (const view of [h(Overlays, { c }), h(BatchThemeDialog, { b }), h(OrganiseDialog, { o })]) {
    const host = document.createElement('div');
    document.body.append(host);
    await act(() => render(view, host));
  }
  return { c, b, o, page, alreadyInert, opener: page.querySelector<HTMLButtonElement>('.more')! };
}

type Window = Awaited<ReturnType<typeof mountWindow>>;
const question = { kind: 'confirm' as const, text: 'Delete Emma?', action: 'Delete', danger: true, run: () => {} };

describe("the library's dialogs", () => {
  it.each<[string, (w: Window) => void, (w: Window) => void]>([
    ['the question (delete a book)', ({ c }) => c.ui.set({ dialog: question }), ({ c }) => void c.closeTop()],
    ['a prompt (a new folder, a tag)', ({ c }) => c.ui.set({ dialog: { kind: 'prompt', text: 'Folder name', value: '', run: () => {} } }), ({ c }) => void c.closeTop()],
    ['the batch theme', ({ b }) => b.ui.set({ view: batchView }), ({ b }) => void b.close()],
    ['Organise', ({ o }) => o.open(), ({ o }) => o.close()],
    ['the clippings import', () => clippingsImport.set({ preview: clippings }), () => clippingsImport.set({ preview: null })],
  ])('%s makes the rest of the window inert while it is open, the detail sheet behind it too', async (_, open, close) => {
    const w = await mountWindow();
    w.opener.focus();
    // The detail sheet is no modal: the grid beside it stays usable until a dialog opens over both.
    await act(() => w.c.ui.set({ detailUuid: 'b1', toast: 'Saved' }));
    w.opener.focus();
    expect([w.page.hasAttribute('inert'), document.querySelector('.sheet')!.closest('[inert]')]).toEqual([false, null]);
    await act(() => open(w));
    const dialog = document.querySelector('[role="dialog"][aria-modal="true"], [role="alertdialog"][aria-modal="true"]')!;
    expect(dialog).not.toBeNull();
    const inert = (el: Element | null) => !!el?.closest('[inert]');
    expect({
      page: inert(w.page),
      sheet: inert(document.querySelector('.sheet')),
      dialog: inert(dialog),
      toast: inert(document.querySelector('.toast')),
    }).toEqual({ page: true, sheet: true, dialog: false, toast: false });
    await act(() => close(w));
    await act(() => new Promise((r) => setTimeout(r, 0)));
    expect(document.querySelector('[aria-modal="true"]')).toBeNull();
    expect([...document.querySelectorAll('[inert]')]).toEqual([w.alreadyInert]);
  });

  it('take Tab round from their last control to their first, and Shift+Tab back, rather than out of the window', async () => {
    const w = await mountWindow();
    await act(() => w.c.ui.set({ dialog: question }));
    const [cancel, remove] = [...document.querySelectorAll<HTMLButtonElement>('.dialog button')];
    const tab = (from: HTMLElement, shiftKey: boolean) => {
      from.focus();
      const e = new KeyboardEvent('keydown', { key: 'Tab', shiftKey, bubbles: true, cancelable: true });
      from.dispatchEvent(e);
      return [document.activeElement === cancel ? 'Cancel' : document.activeElement === remove ? 'Delete' : document.activeElement, e.defaultPrevented];
    };
    // From Cancel forward the engine goes on to Delete itself.
    expect([tab(remove, false), tab(cancel, true), tab(cancel, false)]).toEqual([['Cancel', true], ['Delete', true], ['Cancel', false]]);
    await act(() => void w.c.closeTop());
    expect(tab(w.opener, false)).toEqual([w.opener, false]);
  });

  it('give the focus back to the button that opened the question once the window is live again', async () => {
    const w = await mountWindow();
    w.opener.focus();
    await act(() => w.c.ui.set({ dialog: question }));
    expect(document.activeElement?.closest('.dialog')).not.toBeNull();
    await act(() => void w.c.closeTop());
    expect(document.activeElement).toBe(w.opener);
    expect(w.page.hasAttribute('inert')).toBe(false);
  });
});
