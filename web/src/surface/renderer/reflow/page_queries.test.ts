// @vitest-environment happy-dom
import { describe, expect, it } from 'vitest';
import { answerOrientation, answerPageQueries } from './page_queries';

describe('answerOrientation', () => {
  it.each([
    ['all and (orientation:portrait)', true, 'all and (min-width: 0px)'],
    ['all and (orientation:portrait)', false, 'all and (max-width: 0.001px)'],
    ['all and (orientation: landscape)', false, 'all and (min-width: 0px)'],
    ['screen and (ORIENTATION : Landscape), print', true, 'screen and (max-width: 0.001px), print'],
    ['not all and (orientation: landscape)', true, 'not all and (max-width: 0.001px)'],
    ['(min-width: 30em)', true, '(min-width: 30em)'],
  ])('%s on a page that is portrait: %s', (media, portrait, answered) => {
    expect(answerOrientation(media, portrait)).toBe(answered);
  });
});

describe('answerPageQueries', () => {
  // The sheet of the sample Moby-Dick: serif paragraphs on portrait
  // screens, sans-serif ones on landscape screens.
  const css = 'p{color:red}@media all and (orientation:portrait){p{font-family:serif}}@media all and (orientation:landscape){p{font-family:sans-serif}}';
  const media = (doc: Document) =>
    Array.from((doc.styleSheets[0] as CSSStyleSheet).cssRules)
      .filter((r) => 'media' in r)
      .map((r) => (r as CSSMediaRule).media.mediaText);

  it('answers the book\'s orientation queries for the page, again when the page changes shape', () => {
    const doc = document.implementation.createHTMLDocument('');
    const style = doc.createElement('style');
    style.textContent = css;
    doc.head.append(style);
    // A page of a spread, portrait, in a frame much wider than tall.
    expect(answerPageQueries(doc, 420, 600)).toBe(true);
    expect(media(doc)).toEqual(['all and (min-width: 0px)', 'all and (max-width: 0.001px)']);
    expect(answerPageQueries(doc, 420, 600)).toBe(false);
    expect(answerPageQueries(doc, 900, 600)).toBe(true);
    expect(media(doc)).toEqual(['all and (max-width: 0.001px)', 'all and (min-width: 0px)']);
    expect(answerPageQueries(doc, 0, 600)).toBe(false);
  });
});
