// @vitest-environment happy-dom
import { describe, expect, it } from 'vitest';
import { holdRovingStop, moveRovingFocus, openingEntry, rovingTarget } from './roving_focus';
import { FocusReturn } from './focus_return';

describe('rovingTarget', () => {
  it.each([
    ['Down', 'ArrowDown', 1, 'vertical', false, 2],
    ['Down at the last', 'ArrowDown', 3, 'vertical', false, 3],
    ['Up', 'ArrowUp', 1, 'vertical', false, 0],
    ['Up at the first', 'ArrowUp', 0, 'vertical', false, 0],
    ['Home', 'Home', 2, 'vertical', false, 0],
    ['End', 'End', 0, 'horizontal', false, 3],
    ['Right in a toolbar', 'ArrowRight', 0, 'horizontal', false, 1],
    ['Right in a list', 'ArrowRight', 0, 'vertical', false, null],
    ['Down in a toolbar', 'ArrowDown', 0, 'horizontal', false, null],
    ['Shift+Right (a selection step)', 'ArrowRight', 0, 'horizontal', true, null],
    ['a letter', 'a', 0, 'vertical', false, null],
  ] as const)('%s', (_, key, index, orientation, mods, expected) => {
    expect(rovingTarget(key, index, 4, orientation, mods)).toBe(expected);
  });
});

describe('a list that the arrows move through', () => {
  const list = () => {
    document.body.innerHTML = '<div id="list"><button class="row">One</button><button class="row" disabled>Two</button><button class="row current">Three</button><button class="other">Remove</button></div>';
    return document.getElementById('list')!;
  };
  const key = (target: Element, name: string, shift = false) => {
    const e = new KeyboardEvent('keydown', { key: name, shiftKey: shift, bubbles: true, cancelable: true });
    Object.defineProperty(e, 'target', { value: target });
    return e;
  };

  it('opens on its current entry, one stop of Tab, and skips disabled entries', () => {
    const el = list();
    const rows = el.querySelectorAll<HTMLButtonElement>('.row');
    const current = openingEntry(el, '.row', '.current')!;
    expect(current.textContent).toBe('Three');
    holdRovingStop(el, '.row', current);
    expect([rows[0].tabIndex, rows[2].tabIndex]).toEqual([-1, 0]);
    current.focus();
    const up = key(current, 'ArrowUp');
    expect(moveRovingFocus(up, el, '.row', 'vertical')).toBe(true);
    expect(up.defaultPrevented).toBe(true);
    expect(document.activeElement).toBe(rows[0]);
    expect([rows[0].tabIndex, rows[2].tabIndex]).toEqual([0, -1]);
  });

  it('leaves keys it does not move by, and keys from outside its entries, to the page', () => {
    const el = list();
    const rows = el.querySelectorAll<HTMLButtonElement>('.row');
    const shifted = key(rows[0], 'ArrowDown', true);
    expect(moveRovingFocus(shifted, el, '.row', 'vertical')).toBe(false);
    expect(shifted.defaultPrevented).toBe(false);
    expect(moveRovingFocus(key(el.querySelector('.other')!, 'ArrowDown'), el, '.row', 'vertical')).toBe(false);
  });

  it('opens on its first entry without a current one', () => {
    document.body.innerHTML = '<div id="list"><button class="row" disabled>A</button><button class="row">B</button></div>';
    expect(openingEntry(document.getElementById('list')!, '.row', '.current')?.textContent).toBe('B');
  });
});

describe('FocusReturn', () => {
  it('gives the focus back to what had it when the panel opened, once', () => {
    document.body.innerHTML = '<button id="opener">Contents</button><button id="row">Chapter</button>';
    const opener = document.getElementById('opener')!;
    const back = new FocusReturn();
    expect(back.follow(false, opener)).toBe(false);
    expect(back.follow(true, opener)).toBe(false);
    // Renders while open do not take another opener.
    expect(back.follow(true, document.getElementById('row'))).toBe(false);
    expect(back.follow(false, null)).toBe(true);
    expect(back.take()).toBe(opener);
    expect(back.take()).toBeNull();
  });

  it('has nothing to give back when the opener left the page', () => {
    document.body.innerHTML = '<button id="opener">Find</button>';
    const back = new FocusReturn();
    back.follow(true, document.getElementById('opener'));
    back.follow(false, null);
    document.body.innerHTML = '';
    expect(back.take()).toBeNull();
  });
});
