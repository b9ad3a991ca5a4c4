import { describe, expect, it } from 'vitest';
import type { ReaderCommand } from './reader_keys';
import { bookInputKey, pageKey, readerKey, type KeyedReader } from './reader_shortcuts';

const press = (key: string, mods: { shift?: boolean; ctrl?: boolean; alt?: boolean } = {}) => ({ key, shift: !!mods.shift, ctrl: !!mods.ctrl, alt: !!mods.alt });

// A reader in `state` that writes down what a key made it do.
function readerIn(state: Partial<Pick<KeyedReader, 'ready' | 'rtl' | 'fixedLayout' | 'shortcutsOpen' | 'noteEditing' | 'menuOpen' | 'panelOpen'>> & { link?: boolean; scrolled?: boolean } = {}) {
  const did: string[] = [];
  const act = (name: string) => (arg?: unknown) => void did.push(arg === undefined ? name : `${name} ${JSON.stringify(arg)}`);
  const commands = Object.fromEntries(['bookmark', 'search', 'contents', 'readAloud', 'close', 'quit', 'settings', 'shortcuts'].map((c) => [c, act(c)])) as Record<ReaderCommand, () => void>;
  const reader: KeyedReader = {
    ready: true,
    rtl: false,
    fixedLayout: false,
    shortcutsOpen: false,
    noteEditing: false,
    menuOpen: false,
    panelOpen: false,
    ...state,
    paged: () => !state.scrolled,
    linkOpen: () => !!state.link,
    closeLink: act('close-link'),
    closeShortcuts: act('close-shortcuts'),
    stepTextSize: act('text-size'),
    zoomPage: act('zoom'),
    stepPageZoom: act('zoom-step'),
    commands,
    cancelNote: act('cancel-note'),
    closeMenu: act('close-menu'),
    closePanel: act('close-panel'),
    closeNote: act('close-note'),
    select: act('select'),
    nav: act('nav'),
    linkStep: act('link-step'),
  };
  return { reader, did };
}

describe('readerKey', () => {
  it.each([
    ['the link dialog takes Escape', { link: true, shortcutsOpen: true }, press('Escape'), ['close-link']],
    ['the link dialog swallows a page turn', { link: true }, press('ArrowRight'), []],
    ['the link dialog swallows a command', { link: true }, press('b', { ctrl: true }), []],
    ['the shortcuts list takes Escape', { shortcutsOpen: true, panelOpen: true }, press('Escape'), ['close-shortcuts']],
    ['the shortcuts list swallows a page turn', { shortcutsOpen: true }, press('ArrowRight'), []],
    ['the zoom keys step a reflowing book\'s text', {}, press('+', { ctrl: true }), ['text-size "in"']],
    ['Ctrl+0 sets a reflowing book\'s text size back', {}, press('0', { ctrl: true }), ['text-size "actual"']],
    ['the zoom keys step fixed pages', { fixedLayout: true }, press('-', { ctrl: true }), ['zoom-step -1']],
    ['Ctrl+0 shows fixed pages at their size', { fixedLayout: true }, press('0', { ctrl: true }), ['zoom 1']],
    ['a command runs', {}, press('f', { ctrl: true }), ['search']],
    ['a command runs over an open panel', { panelOpen: true }, press('b', { ctrl: true }), ['bookmark']],
    ['Escape cancels the note before the menu and the panel', { noteEditing: true, menuOpen: true, panelOpen: true }, press('Escape'), ['cancel-note']],
    ['Escape closes the menu before the panel', { menuOpen: true, panelOpen: true }, press('Escape'), ['close-menu']],
    ['Escape closes the panel', { panelOpen: true }, press('Escape'), ['close-panel']],
    ['Escape with nothing else open closes a note over the page', {}, press('Escape'), ['close-note']],
    ['Shift+Right selects a word forward', {}, press('ArrowRight', { shift: true }), ['select {"unit":"word","forward":true}']],
    ['Shift+Right selects back in a right-to-left book', { rtl: true }, press('ArrowRight', { shift: true }), ['select {"unit":"word","forward":false}']],
    ['a selection key before the book is shown neither selects nor turns', { ready: false }, press('ArrowDown', { shift: true }), []],
    ['Right turns the page', {}, press('ArrowRight'), ['nav "right"']],
    ['Down turns the page of a book in pages', {}, press('ArrowDown'), ['nav "next"']],
    ['Down scrolls a scrolled book instead', { scrolled: true }, press('ArrowDown'), []],
    ['Down is left to fixed pages', { fixedLayout: true }, press('ArrowDown'), []],
    ['Right turns fixed pages', { fixedLayout: true }, press('ArrowRight'), ['nav "right"']],
    ['a letter does nothing', {}, press('x'), []],
    ['Alt+Left goes back to where a link was followed', {}, press('ArrowLeft', { alt: true }), ['link-step "back"']],
    ['Alt+Left goes back in a right-to-left book too', { rtl: true }, press('ArrowLeft', { alt: true }), ['link-step "back"']],
    ['Alt+Right goes forward again', {}, press('ArrowRight', { alt: true }), ['link-step "forward"']],
    ['Alt+Shift+Left neither steps nor selects', {}, press('ArrowLeft', { alt: true, shift: true }), []],
    ['Alt+Left before the book is shown does nothing', { ready: false }, press('ArrowLeft', { alt: true }), []],
    ['the link dialog swallows Alt+Left', { link: true }, press('ArrowLeft', { alt: true }), []],
  ])('%s', (_, state, key, expected) => {
    const { reader, did } = readerIn(state);
    readerKey(key, reader);
    expect(did).toEqual(expected);
  });
});

describe('bookInputKey', () => {
  const input = (key: string, editable = false, shift = false) => ({ kind: 'key' as const, key, shift, ctrl: false, alt: false, editable });
  it.each([
    ['a page-turn key turns the page', {}, input('ArrowLeft'), ['nav "left"']],
    ['a key typed into the book\'s field is the book\'s', {}, input('ArrowLeft', true), []],
    ['a page-turn key goes on to the link dialog, which swallows it', { link: true }, input('ArrowLeft'), []],
    ['Escape goes on to the reader\'s keys', { panelOpen: true }, input('Escape'), ['close-panel']],
    ['a selection key goes on to the reader\'s keys', {}, input('ArrowRight', false, true), ['select {"unit":"word","forward":true}']],
  ])('%s', (_, state, key, expected) => {
    const { reader, did } = readerIn(state);
    bookInputKey(key, reader);
    expect(did).toEqual(expected);
  });
});

describe('pageKey', () => {
  const keydown = (key: string, tagName: string, mods: { shift?: boolean; ctrl?: boolean; editable?: boolean; taken?: boolean } = {}) => {
    const held = { prevented: false };
    const e = {
      defaultPrevented: !!mods.taken,
      target: { tagName, isContentEditable: !!mods.editable } as unknown as EventTarget,
      key,
      shiftKey: !!mods.shift,
      ctrlKey: !!mods.ctrl,
      metaKey: false,
      altKey: false,
      preventDefault: () => void (held.prevented = true),
    };
    return { key: pageKey(e)?.key ?? null, prevented: held.prevented };
  };
  it.each([
    ['a page turn on the page', keydown('ArrowRight', 'DIV'), { key: 'ArrowRight', prevented: false }],
    ['a key a list took', keydown('ArrowRight', 'DIV', { taken: true }), { key: null, prevented: false }],
    ['a letter typed in a field', keydown('b', 'INPUT'), { key: null, prevented: false }],
    ['an arrow in a text area', keydown('ArrowLeft', 'TEXTAREA'), { key: null, prevented: false }],
    ['a letter in editable text', keydown('x', 'DIV', { editable: true }), { key: null, prevented: false }],
    ['Escape in a field', keydown('Escape', 'INPUT'), { key: 'Escape', prevented: false }],
    ['a command in a field', keydown('f', 'INPUT', { ctrl: true }), { key: 'f', prevented: true }],
    ['a zoom key in a drop-down list', keydown('+', 'SELECT', { ctrl: true }), { key: '+', prevented: true }],
    ['Space on a button', keydown(' ', 'BUTTON'), { key: null, prevented: false }],
    ['Enter on a button', keydown('Enter', 'BUTTON'), { key: null, prevented: false }],
    ['a page turn on a button', keydown('ArrowRight', 'BUTTON'), { key: 'ArrowRight', prevented: false }],
    ['a selection key on the page', keydown('ArrowRight', 'DIV', { shift: true }), { key: 'ArrowRight', prevented: true }],
  ])('%s', (_, got, expected) => expect(got).toEqual(expected));
});
