// @vitest-environment happy-dom
import { h, render } from 'preact';
import { act } from 'preact/test-utils';
import { afterEach, describe, expect, it } from 'vitest';
import { kIdleReadAloud, type ReadAloudState } from './read_aloud';
import { ReadAloudBar } from './read_aloud_bar';

const nothing = () => {};

function toggleIn(state: ReadAloudState | null): HTMLButtonElement {
  const view = { ...kIdleReadAloud, active: state !== null, state };
  render(h(ReadAloudBar, { view, now: 0, onPlay: nothing, onPause: nothing, onFromHere: nothing, onNavigate: nothing, onStopTimer: nothing, onClose: nothing }), document.body);
  return document.getElementById('reader-read-aloud-toggle') as HTMLButtonElement;
}

afterEach(() => render(null, document.body));

describe('ReadAloudBar toggle', () => {
  // The window keeps the tooltip it showed on hover while the pointer stays
  // still: the tooltip must hold whichever way the click turned the toggle.
  it.each([
    [null, 'Play'],
    ['preparing', 'Pause'],
    ['buffering', 'Pause'],
    ['playing', 'Pause'],
    ['advancing', 'Pause'],
    ['paused', 'Play'],
    ['stopped', 'Play'],
  ] as const)('in state %s it is labelled %s, its tooltip the same in every state', (state, label) => {
    const toggle = toggleIn(state);
    expect(toggle.getAttribute('aria-label')).toBe(label);
    expect(toggle.title).toBe(toggleIn(null).title);
  });
});

describe('ReadAloudBar for the keyboard', () => {
  it('takes the focus to Play when its button opened it', () => {
    const opener = document.createElement('button');
    opener.id = 'reader-read-aloud-button';
    document.body.before(opener);
    opener.focus();
    let toggle!: HTMLButtonElement;
    act(() => void (toggle = toggleIn(null)));
    expect(document.activeElement).toBe(toggle);
    opener.remove();
  });

  it('leaves the focus where it was when opened otherwise (F5 in the book)', () => {
    const book = document.createElement('iframe');
    document.body.before(book);
    book.focus();
    const before = document.activeElement;
    act(() => void toggleIn(null));
    expect(document.activeElement).toBe(before);
    book.remove();
  });
});

describe('ReadAloudBar error', () => {
  it('says what stopped reading aloud as a sentence, never the configuration key', () => {
    const view = { ...kIdleReadAloud, active: true, state: 'stopped' as const, error: { code: 'tts_voice', message: 'brindlequay.tts_config: missing voice', fields: {} } };
    render(h(ReadAloudBar, { view, now: 0, onPlay: nothing, onPause: nothing, onFromHere: nothing, onNavigate: nothing, onStopTimer: nothing, onClose: nothing }), document.body);
    const error = document.querySelector('.reader-read-aloud-error') as HTMLElement;
    expect(error.textContent).toBe('No voice that the speech service offers for this model is chosen. Choose a voice.');
    expect(error.title).toBe(error.textContent);
  });
});
