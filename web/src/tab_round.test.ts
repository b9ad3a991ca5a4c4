// @vitest-environment happy-dom
import { afterEach, describe, expect, it } from 'vitest';
import { keepTabInPage, roundStop, tabStops } from './tab_round';

afterEach(() => (document.body.innerHTML = ''));

function page(): HTMLElement[] {
  document.body.innerHTML = `
    <iframe id="book"></iframe>
    <button id="back">Back</button>
    <button id="gone" disabled>Gone</button>
    <div inert><button id="behind">Behind</button></div>
    <button id="hidden" hidden>Hidden</button>
    <button id="radio-off" tabindex="-1">Off</button>
    <input id="slider" type="range">`;
  return tabStops(document);
}

describe('Tab round the page', () => {
  it('counts the stops a user can reach, the book frame among them', () => {
    // happy-dom lays nothing out: every element has its box.
    expect(page().map((el) => el.id)).toEqual(['book', 'back', 'slider']);
  });

  it.each([
    ['Tab from the last stop', 'slider', false, 'book'],
    ['Shift+Tab from the first', 'book', true, 'slider'],
    ['Tab within the order', 'back', false, null],
    ['Shift+Tab within the order', 'slider', true, null],
  ])('%s', (_, from, back, to) => {
    const stops = page();
    expect(roundStop(stops, document.getElementById(from), back)?.id ?? null).toBe(to);
  });

  it('moves the focus and keeps the engine from taking it out of the page', () => {
    page();
    const stop = keepTabInPage(document);
    document.getElementById('slider')!.focus();
    const e = new KeyboardEvent('keydown', { key: 'Tab', bubbles: true, cancelable: true });
    document.getElementById('slider')!.dispatchEvent(e);
    expect(e.defaultPrevented).toBe(true);
    expect(document.activeElement?.id).toBe('book');
    stop();
  });
});
