// @vitest-environment happy-dom
import { afterEach, describe, expect, it } from 'vitest';
import { GridFocus } from './grid_focus';

afterEach(() => {
  document.body.innerHTML = '';
});

// A rendered window of cards a0…, each a cover and a menu button; the
// window's first card is the list's `first`.
function grid(names: string[]): HTMLElement {
  const window = document.createElement('div');
  window.innerHTML = names.map((n) => `<div role="listitem"><button class="cover">${n}</button><button>…</button></div>`).join('');
  document.body.append(window);
  return window;
}
const cover = (window: HTMLElement, name: string) => Array.from(window.querySelectorAll<HTMLElement>('.cover')).find((b) => b.textContent === name)!;

describe('the focus in the library grid', () => {
  it.each([
    ['its card deleted: the next card', ['a', 'b', 'c'], 'b', 'menu', ['b'], 'c'],
    ['the last card deleted: the new last', ['a', 'b', 'c'], 'c', 'cover', ['c'], 'b'],
    ['several deleted at once: the card now at its place', ['a', 'b', 'c', 'd'], 'b', 'cover', ['a', 'b', 'c'], 'd'],
    ['every card deleted: nowhere', ['a'], 'a', 'cover', ['a'], null],
    ['its card kept: where it was', ['a', 'b'], 'a', 'menu', ['b'], 'a…'],
  ])('%s', (_, names, focused, part, removed, expected) => {
    const window = grid(names);
    const focus = new GridFocus();
    const target = part === 'cover' ? cover(window, focused) : cover(window, focused).nextElementSibling as HTMLElement;
    target.focus();
    focus.note(target, window, 0);
    for (const name of removed) cover(window, name).parentElement!.remove();
    focus.restore(window, 0);
    const active = document.activeElement;
    if (expected === null) expect(active).toBe(document.body);
    else if (expected === 'a…') expect(active).toBe(target);
    else expect(active).toBe(cover(window, expected));
  });

  it('waits for the cards of a list read again', () => {
    const window = grid(['a', 'b']);
    const focus = new GridFocus();
    cover(window, 'b').focus();
    focus.note(cover(window, 'b'), window, 0);
    window.innerHTML = '';
    focus.restore(window, 0);
    expect(document.activeElement).toBe(document.body);
    window.innerHTML = '<div role="listitem"><button class="cover">a</button></div><div role="listitem"><button class="cover">b</button></div>';
    focus.restore(window, 0);
    expect(document.activeElement).toBe(cover(window, 'b'));
  });

  it('leaves the focus where the user took it meanwhile', () => {
    const window = grid(['a', 'b']);
    const search = document.createElement('input');
    document.body.append(search);
    const focus = new GridFocus();
    cover(window, 'a').focus();
    focus.note(cover(window, 'a'), window, 0);
    search.focus();
    cover(window, 'a').parentElement!.remove();
    focus.restore(window, 0);
    expect(document.activeElement).toBe(search);
  });

  it('counts places in the whole list when the window starts further down', () => {
    const window = grid(['k', 'l', 'm']);
    const focus = new GridFocus();
    cover(window, 'l').focus();
    focus.note(cover(window, 'l'), window, 10);
    cover(window, 'l').parentElement!.remove();
    // The window scrolled on meanwhile: it starts at the list's 11th card.
    cover(window, 'k').parentElement!.remove();
    focus.restore(window, 11);
    expect(document.activeElement).toBe(cover(window, 'm'));
  });
});
