// @vitest-environment happy-dom
import { afterEach, describe, expect, it } from 'vitest';
import { markFixedPage } from './fixed_page_mark';

class FakeHighlight {
  readonly ranges: Range[];
  constructor(...ranges: Range[]) {
    this.ranges = ranges;
  }
}

// A page whose window has the custom highlights (or not, with `highlights`
// false), its text in one paragraph.
function page(text: string, highlights = true): { doc: Document; registry: Map<string, FakeHighlight>; sentence: Range } {
  const doc = document.implementation.createHTMLDocument('Page');
  const registry = new Map<string, FakeHighlight>();
  Object.defineProperty(doc, 'defaultView', { value: highlights ? { Highlight: FakeHighlight, CSS: { highlights: registry } } : {} });
  doc.body.innerHTML = `<p>${text}</p>`;
  const sentence = doc.createRange();
  sentence.selectNodeContents(doc.querySelector('p')!);
  return { doc, registry, sentence };
}

const styled = (doc: Document) => !!doc.getElementById('brindlequay-read-aloud-style');

describe('markFixedPage', () => {
  afterEach(() => {
    markFixedPage(null);
  });

  it('moves the mark from page to page of a spread, and takes it off', () => {
    const right = page('The ferry left the quay at dawn.');
    const left = page('On the far shore the market was opening.');
    expect(markFixedPage(right.sentence)).toBe(true);
    expect(right.registry.get('brindlequay-read-aloud')?.ranges).toEqual([right.sentence]);
    expect(styled(right.doc)).toBe(true);
    // The page left behind loses its highlight and its style, whose change
    // has the engine paint it again without the mark.
    markFixedPage(left.sentence);
    expect(right.registry.size).toBe(0);
    expect(styled(right.doc)).toBe(false);
    expect(left.registry.get('brindlequay-read-aloud')?.ranges).toEqual([left.sentence]);
    markFixedPage(null);
    expect(left.registry.size).toBe(0);
    expect(styled(left.doc)).toBe(false);
  });

  it('marks nothing in an engine without custom highlights, and still takes the last mark off', () => {
    const marked = page('The ferry came home at dusk.');
    const plain = page('The lamps were lit along the harbour.', false);
    markFixedPage(marked.sentence);
    expect(markFixedPage(plain.sentence)).toBe(false);
    expect(marked.registry.size).toBe(0);
    expect(styled(plain.doc)).toBe(false);
  });
});
