import { describe, expect, it } from 'vitest';
import { bookKey, keyAction, selectAction, zoomAction, type KeyPress } from './reader_keys';

const press = (key: string, mods: Partial<Omit<KeyPress, 'key'>> = {}): KeyPress => ({ key, shift: false, ctrl: false, alt: false, ...mods });

describe('bookKey', () => {
  it.each([
    ['ArrowRight turns right in the book', press('ArrowRight'), false, true, { turn: 'right', forward: false, preventDefault: true }],
    ['ArrowLeft turns left in the book', press('ArrowLeft'), false, true, { turn: 'left', forward: false, preventDefault: true }],
    ['Shift+Space turns back in the book', press(' ', { shift: true }), false, true, { turn: 'prev', forward: false, preventDefault: true }],
    ['End goes to the last section in the book', press('End'), false, true, { turn: 'last', forward: false, preventDefault: true }],
    ['Ctrl+ArrowRight goes to the reader page, kept from the frame', press('ArrowRight', { ctrl: true }), false, true, { turn: null, forward: true, preventDefault: true }],
    ['Alt+PageDown goes to the reader page, kept from the frame', press('PageDown', { alt: true }), false, true, { turn: null, forward: true, preventDefault: true }],
    ['Ctrl+B goes to the reader page and to the frame', press('b', { ctrl: true }), false, true, { turn: null, forward: true, preventDefault: false }],
    ['Escape goes to the reader page', press('Escape'), false, true, { turn: null, forward: true, preventDefault: false }],
    ['a key typed into a field of the book stays the book\'s', press('ArrowRight'), true, true, { turn: null, forward: false, preventDefault: false }],
    ['a page-turn key goes to the reader page while it has them off', press('ArrowRight'), false, false, { turn: null, forward: true, preventDefault: true }],
  ])('%s', (_, key, editable, turnKeys, expected) => {
    expect(bookKey(key, editable, turnKeys)).toEqual(expected);
  });

  it.each([
    ['Down turns forward in paged mode', press('ArrowDown'), true, { turn: 'next', forward: false, preventDefault: true }],
    ['Up turns back in paged mode', press('ArrowUp'), true, { turn: 'prev', forward: false, preventDefault: true }],
    ['Down scrolls a scrolled book', press('ArrowDown'), false, { turn: null, forward: true, preventDefault: false }],
    ['N turns forward, scrolled or not', press('n'), false, { turn: 'next', forward: false, preventDefault: false }],
    ['P turns back', press('p'), true, { turn: 'prev', forward: false, preventDefault: false }],
    ['Shift+N is no turn', press('N', { shift: true }), true, { turn: null, forward: true, preventDefault: false }],
    ['Shift+Right selects: no turn, nor the engine\'s selection', press('ArrowRight', { shift: true }), true, { turn: null, forward: true, preventDefault: true }],
    ['Shift+Down selects in a scrolled book too', press('ArrowDown', { shift: true }), false, { turn: null, forward: true, preventDefault: true }],
  ])('%s', (_, key, paged, expected) => {
    expect(bookKey(key, false, true, paged)).toEqual(expected);
  });

  it('turns in the book by exactly the keys that the reader page turns by', () => {
    const keys = ['ArrowLeft', 'ArrowRight', 'ArrowUp', 'PageUp', 'PageDown', ' ', 'Spacebar', 'Home', 'End', 'Enter', 'b'];
    const mods = [{}, { shift: true }, { ctrl: true }, { alt: true }];
    for (const key of keys) for (const m of mods) expect(bookKey(press(key, m), false, true).turn).toBe(keyAction(press(key, m)));
  });
});

describe('zoomAction', () => {
  it.each([
    ['Ctrl+plus zooms in', press('+', { ctrl: true, shift: true }), 'in'],
    ['Ctrl+= (plus unshifted) zooms in', press('=', { ctrl: true }), 'in'],
    ['Ctrl+minus zooms out', press('-', { ctrl: true }), 'out'],
    ['Ctrl+0 shows the actual size', press('0', { ctrl: true }), 'actual'],
    ['plus without Ctrl does nothing', press('+'), null],
    ['Ctrl+Alt+0 does nothing', press('0', { ctrl: true, alt: true }), null],
    ['Ctrl+1 does nothing', press('1', { ctrl: true }), null],
  ])('%s', (_, key, expected) => {
    expect(zoomAction(key)).toBe(expected);
  });
});

describe('selectAction', () => {
  it.each([
    ['Shift+Right grows by a word', press('ArrowRight', { shift: true }), false, { unit: 'word', forward: true }],
    ['Shift+Left shrinks by a word', press('ArrowLeft', { shift: true }), false, { unit: 'word', forward: false }],
    ['Shift+Left grows by a word in a right-to-left book', press('ArrowLeft', { shift: true }), true, { unit: 'word', forward: true }],
    ['Shift+Down grows by a sentence', press('ArrowDown', { shift: true }), false, { unit: 'sentence', forward: true }],
    ['Shift+Up shrinks by a sentence', press('ArrowUp', { shift: true }), true, { unit: 'sentence', forward: false }],
    ['Right alone turns the page', press('ArrowRight'), false, null],
    ['Ctrl+Shift+Right is no step', press('ArrowRight', { shift: true, ctrl: true }), false, null],
    ['Shift+Space turns back', press(' ', { shift: true }), false, null],
  ])('%s', (_, key, rtl, expected) => {
    expect(selectAction(key, rtl)).toEqual(expected);
  });
});
