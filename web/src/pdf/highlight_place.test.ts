// @vitest-environment happy-dom
import { describe, expect, it } from 'vitest';
import { placeOnPage, sameText } from './highlight_place';
import { pageDocumentHtml, type TextRun } from './page_layout';

const lines = ['The cat sat here.', 'Then the dog came', 'and the cat sat there.', 'A ﬁne end.'];
const runs: TextRun[] = lines.map((text, i) => ({ text, x: 10, y: 10 + i * 20, width: 200, height: 12, eol: true }));

// The page as the reader lays it out now: one element per line (put in
// this document, where the test DOM keeps ranges whole).
function page(): Document {
  const html = pageDocumentHtml({ width: 300, height: 400, runs }, { width: 300, height: 400 }, '');
  const parsed = new DOMParser().parseFromString(html, 'text/html');
  document.body.replaceChildren(document.importNode(parsed.body.firstElementChild!, true));
  return document;
}

const lineText = (doc: Document, line: number) => doc.querySelectorAll('.textLayer > span')[line]!.firstChild!;

// A range from a line and offset to another, as a kept path resolves on
// this layer (an old path names a text piece by its position, which is
// another line here).
function rangeOn(doc: Document, from: [number, number], to: [number, number]): Range {
  const range = doc.createRange();
  range.setStart(lineText(doc, from[0]), from[1]);
  range.setEnd(lineText(doc, to[0]), to[1]);
  return range;
}

const lineOf = (doc: Document, node: Node) => [...doc.querySelectorAll('.textLayer > span')].findIndex((s) => s.contains(node));

describe('a PDF highlight found again on its page', () => {
  const cases: Array<{ name: string; text: string; kept: ((doc: Document) => Range) | null; found: { from: [number, number]; to: [number, number] } | null }> = [
    {
      name: 'repeated text, kept range near the second occurrence',
      text: 'cat sat',
      kept: (doc) => rangeOn(doc, [2, 2], [2, 9]),
      found: { from: [2, 8], to: [2, 15] },
    },
    {
      name: 'repeated text, kept range near the first occurrence',
      text: 'cat sat',
      kept: (doc) => rangeOn(doc, [1, 0], [1, 7]),
      found: { from: [0, 4], to: [0, 11] },
    },
    { name: 'repeated text, kept range resolving nowhere', text: 'cat sat', kept: null, found: { from: [0, 4], to: [0, 11] } },
    {
      name: 'text across two lines, the break kept as a newline',
      text: 'dog came\nand the',
      kept: (doc) => rangeOn(doc, [0, 0], [0, 15]),
      found: { from: [1, 9], to: [2, 7] },
    },
    { name: 'a ligature on the page, its letters kept', text: 'fine end', kept: (doc) => rangeOn(doc, [0, 0], [0, 4]), found: { from: [3, 2], to: [3, 9] } },
    { name: 'text not on the page', text: 'a fox', kept: (doc) => rangeOn(doc, [0, 0], [0, 5]), found: null },
    { name: 'empty text', text: '  ', kept: null, found: null },
  ];
  it.each(cases)('$name', ({ text, kept, found }) => {
    const doc = page();
    const placed = placeOnPage(doc, text, kept ? kept(doc) : null);
    if (!found) return expect(placed).toBeNull();
    expect(placed).not.toBeNull();
    expect([lineOf(doc, placed!.startContainer), placed!.startOffset]).toEqual(found.from);
    expect([lineOf(doc, placed!.endContainer), placed!.endOffset]).toEqual(found.to);
    expect(sameText(placed!.toString(), text)).toBe(true);
  });

  it('keeps a range that holds its text, whitespace aside', () => {
    const doc = page();
    for (const [text, from, to] of [
      ['cat sat', [2, 8], [2, 15]],
      ['  the cat\n', [2, 4], [2, 11]],
      ['came and', [1, 13], [2, 3]],
    ] as Array<[string, [number, number], [number, number]]>) {
      const kept = rangeOn(doc, from, to);
      expect(placeOnPage(doc, text, kept)).toBe(kept);
    }
  });

  it('compares texts by their letters', () => {
    expect(sameText('dog cameand the', 'dog came\nand the')).toBe(true);
    expect(sameText('dog came', 'dog come')).toBe(false);
    expect(sameText('', '')).toBe(false);
  });
});
