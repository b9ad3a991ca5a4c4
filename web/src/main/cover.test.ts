// @vitest-environment happy-dom
import { h, render } from 'preact';
import { describe, expect, it } from 'vitest';
import type { BookRow } from '../ipc';
import { Cover } from './cover';

// The words a sighted user reads on the button, in the order shown: a
// mark without text is read by its tooltip.
function shownText(button: HTMLElement): string {
  return Array.from(button.children, (child) => (child.textContent ?? '').trim() || (child.getAttribute('title') ?? ''))
    .filter(Boolean)
    .join(' ');
}

describe('the cover button', () => {
  it.each([
    ['the title alone', undefined, {}, 'Moby-Dick EPUB'],
    ['a label that is the title', 'Moby-Dick', {}, 'Moby-Dick EPUB'],
    ['a label saying what it does', 'Show the cover', {}, 'Show the cover: Moby-Dick EPUB'],
    ['its pin and its progress', undefined, { is_pinned: true, stats: { last_percentage: 0.42 } }, 'Moby-Dick EPUB Pinned 42% read'],
  ])('with %s is named by the texts it shows', (_, label, more, name) => {
    const root = document.createElement('div');
    document.body.append(root);
    const book = { uuid: 'b1', title: 'Moby-Dick', path: 'books/b1/moby.epub', cover_path: null, is_pinned: false, ...more } as unknown as BookRow;
    render(h(Cover, { book, label }), root);
    const button = root.querySelector<HTMLElement>('button.cover')!;
    const accessible = button.getAttribute('aria-label')!;
    expect(accessible).toBe(name);
    // Placeholder title and the "EPUB" mark both appear in the name, in order.
    expect(accessible).toContain(shownText(button));
    render(null, root);
    root.remove();
  });
});
