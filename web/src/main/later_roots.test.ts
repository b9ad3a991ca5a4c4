import { describe, expect, it, vi } from 'vitest';
import { h } from 'preact';
import { laterRoot, showWhenWanted } from './later_roots';
import { Store } from '../store';

// A load the test settles by hand, counted.
function handLoad<M>() {
  const pending: { resolve: (m: M) => void; reject: (e: unknown) => void }[] = [];
  const load = vi.fn(() => new Promise<M>((resolve, reject) => pending.push({ resolve, reject })));
  return { load, pending };
}

describe('laterRoot', () => {
  it('loads and draws once for every caller, at once or later, and gives each the loaded code', async () => {
    const { load, pending } = handLoad<{ name: string }>();
    const render = vi.fn();
    const host = {} as Element;
    const show = laterRoot(host, load, (m) => h('div', null, m.name), render);
    expect(load).not.toHaveBeenCalled(); // nothing before it is wanted
    const first = show();
    const second = show();
    expect(load).toHaveBeenCalledTimes(1);
    pending[0].resolve({ name: 'search' });
    expect(await first).toEqual({ name: 'search' });
    expect(await second).toEqual({ name: 'search' });
    expect(await show()).toEqual({ name: 'search' });
    expect(load).toHaveBeenCalledTimes(1);
    expect(render).toHaveBeenCalledTimes(1);
    expect(render.mock.calls[0][1]).toBe(host);
  });

  it('tries a failed load again at the next call and draws only what loaded', async () => {
    const { load, pending } = handLoad<string>();
    const render = vi.fn();
    const show = laterRoot({} as Element, load, (m) => h('div', null, m), render);
    const failed = show();
    pending[0].reject(new Error('chunk missing'));
    await expect(failed).rejects.toThrow('chunk missing');
    expect(render).not.toHaveBeenCalled();
    const again = show();
    expect(load).toHaveBeenCalledTimes(2);
    pending[1].resolve('thoughts');
    expect(await again).toBe('thoughts');
    expect(render).toHaveBeenCalledTimes(1);
  });
});

describe('showWhenWanted', () => {
  const settle = () => new Promise((done) => setTimeout(done, 0));

  it('shows once the state asks for it, once while that is under way, and stops watching after', async () => {
    const store = new Store({ open: false, n: 0 });
    let finish: () => void = () => {};
    const show = vi.fn(() => new Promise<void>((done) => (finish = done)));
    showWhenWanted(store, (s) => s.open, show);
    store.set({ n: 1 });
    expect(show).not.toHaveBeenCalled();
    store.set({ open: true });
    store.set({ n: 2 }); // still wanted, already on its way
    expect(show).toHaveBeenCalledTimes(1);
    finish();
    await settle();
    store.set({ open: false });
    store.set({ open: true });
    expect(show).toHaveBeenCalledTimes(1);
  });

  it('shows at once when the state asks for it already, and again after a failure only when asked again', async () => {
    const store = new Store({ open: true });
    const show = vi.fn().mockRejectedValueOnce(new Error('chunk missing')).mockResolvedValue(undefined);
    showWhenWanted(store, (s) => s.open, show);
    expect(show).toHaveBeenCalledTimes(1);
    await settle();
    store.set({ open: false });
    expect(show).toHaveBeenCalledTimes(1);
    store.set({ open: true });
    expect(show).toHaveBeenCalledTimes(2);
  });
});
