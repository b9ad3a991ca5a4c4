import { describe, expect, it } from 'vitest';
import { bookKey, keyAction, zoomAction, type KeyPress } from './reader_keys';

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
