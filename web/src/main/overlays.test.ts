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

describe('the detail sheet', () => {
  it.each([
    ['Escape (the top panel closed)', (c: LibraryController) => c.closeTop()],
    ['its close button', () => document.querySelector<HTMLButtonElement>('.sheet-header button')!.click()],
  ])('closed with %s gives the focus back to the cover that opened it', async (_, close) => {
    setBridge({ invoke: () => new Promise(() => {}), listen: () => () => {}, emit() {} } as never);
    const cover = document.createElement('button');
    document.body.append(cover);
    const host = document.createElement('div');
    document.body.append(host);
    const c = new LibraryController();
    await act(() => render(h(Overlays, { c }), host));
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

describe('the activity list', () => {
  it('takes the focus as it opens, and gives it back to the button that opened it when Escape closes it', async () => {
    setBridge({ invoke: () => new Promise(() => {}), listen: () => () => {}, emit() {} } as never);
    const button = document.createElement('button');
    document.body.append(button);
    const host = document.createElement('div');
    document.body.append(host);
    const c = new LibraryController();
    await act(() => render(h(Overlays, { c }), host));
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

describe('the failed imports of the activity list', () => {
  it('name each Retry button after its book, so that a screen reader tells them apart', async () => {
    setBridge({ invoke: () => new Promise(() => {}), listen: () => () => {}, emit() {} } as never);
    const host = document.createElement('div');
    document.body.append(host);
    const c = new LibraryController();
    await act(() => render(h(Overlays, { c }), host));
    const failed = (book_uuid: string, title: string) => ({ kind: 'book_ingest', book_uuid, title, status: 'Failed', detail: '', raw_status: 'failed' });
    await act(() => c.ui.set({ jobs: [failed('b1', 'broken'), failed('b2', 'torn')], activityOpen: true }));
    const names = [...host.querySelectorAll('.popover .job button')].map((b) => b.getAttribute('aria-label'));
    expect(names).toEqual(['Retry broken', 'Retry torn']);
    render(null, host);
    host.remove();
  });
});
