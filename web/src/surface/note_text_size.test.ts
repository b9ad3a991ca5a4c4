// @vitest-environment happy-dom
import { describe, expect, it } from 'vitest';
import { commonTextSize, keepNoteTextSize } from './note_text_size';

const part = (html: string) => {
  const el = document.createElement('div');
  el.innerHTML = html;
  document.body.append(el);
  return el;
};
// The note as the pop-up shows it: alone, marked.
const noteOf = (style: string, inner = 'The harbour master kept the tide tables in a drawer.') =>
  part(`<aside data-bq-note="" style="${style}">${inner}</aside>`).firstElementChild as HTMLElement;
const sizeOf = (el: Element) => parseFloat(getComputedStyle(el).fontSize);

describe('commonTextSize', () => {
  it.each([
    ['the size most characters are set in', '<p style="font-size:20px">Most of the text of the page is set here.</p><p style="font-size:9px">Small.</p>', 20],
    ['white space counts for nothing', '<p style="font-size:9px">A little small text.</p><p style="font-size:30px">   \n   </p>', 9],
    ['a page without text has none', '<p style="font-size:20px"> </p>', null],
  ])('%s', (_, html, expected) => {
    expect(commonTextSize(part(html))).toBe(expected);
  });
});

describe('keepNoteTextSize', () => {
  const text = part('<p style="font-size:18px">The tide came in over the quay while the lamps were lit one by one.</p>');
  it('sets a note smaller than the page at the page text size', () => {
    const note = noteOf('font-size:9px', 'A note <sup>1</sup> of the book, set small.');
    keepNoteTextSize(note, text);
    expect(sizeOf(note)).toBe(18);
  });
  it.each([
    ['a note at the page size', 'font-size:18px', 18],
    ['a note larger than the page', 'font-size:24px', 24],
  ])('leaves %s', (_, style, expected) => {
    const note = noteOf(style);
    keepNoteTextSize(note, text);
    expect(sizeOf(note)).toBe(expected);
  });
  it('leaves the note as it is with no page to measure', () => {
    const note = noteOf('font-size:9px');
    keepNoteTextSize(note, null);
    expect(sizeOf(note)).toBe(9);
  });
});

describe('keepNoteTextSize measured again', () => {
  it('scales from the note\'s own size, not the size it was scaled to', () => {
    const note = noteOf('font-size:9px');
    keepNoteTextSize(note, part('<p style="font-size:18px">The tide came in over the quay while the lamps were lit.</p>'));
    keepNoteTextSize(note, part('<p style="font-size:12px">The tide came in over the quay while the lamps were lit.</p>'));
    expect(sizeOf(note)).toBe(12);
    keepNoteTextSize(note, part('<p style="font-size:8px">The tide came in over the quay while the lamps were lit.</p>'));
    expect(sizeOf(note)).toBe(9);
  });
});
