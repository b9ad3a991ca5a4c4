// @vitest-environment happy-dom
import { afterEach, describe, expect, it, vi } from 'vitest';

// The signals of the listeners put on the surface's document while `make` runs.
function signalsOnDocument(make: () => void): AbortSignal[] {
  const signals: AbortSignal[] = [];
  const add = document.addEventListener.bind(document);
  const spy = vi.spyOn(document, 'addEventListener').mockImplementation((type: string, fn: EventListenerOrEventListenerObject, opts?: boolean | AddEventListenerOptions) => {
    if (typeof opts === 'object' && opts.signal) signals.push(opts.signal);
    add(type, fn, opts);
  });
  make();
  spy.mockRestore();
  return signals;
}

const settled = () => new Promise<void>((resolve) => setTimeout(resolve, 0));

describe('paginator scroll guard', () => {
  afterEach(() => document.body.replaceChildren());

  it.each([
    ['taken out of the surface', false, true],
    ['moved within the surface', true, false],
  ])('when %s, its listeners on the surface document end: %s', async (_, moved, ended) => {
    await import('./bq_paginator');
    let paginator: HTMLElement | null = null;
    const signals = signalsOnDocument(() => {
      paginator = document.createElement('bq-paginator');
    });
    expect(signals.length).toBeGreaterThan(0);
    const p = paginator as unknown as HTMLElement;
    const other = document.createElement('div');
    document.body.append(p, other);
    if (moved) other.after(p);
    else p.remove();
    await settled();
    expect(signals.every((s) => s.aborted)).toBe(ended);
    expect(signals.some((s) => s.aborted)).toBe(ended);
  });
});
