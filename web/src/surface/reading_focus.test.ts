// @vitest-environment happy-dom
import { describe, expect, it } from 'vitest';
import { focusReadingStart } from './reading_focus';

function page(): Document {
  return new DOMParser().parseFromString(
    '<html><head></head><body><h1>Chapter 9</h1><p id="a">The first paragraph.</p><p id="b">Its <em>second</em> paragraph.</p><div tabindex="0" id="own">A focus stop of the book.</div></body></html>',
    'text/html',
  );
}

function rangeAt(doc: Document, node: Node, offset: number): Range {
  const range = doc.createRange();
  range.setStart(node, offset);
  return range;
}

describe('the focus given to the place read', () => {
  it.each([
    ['a page starting inside a paragraph', (d: Document) => rangeAt(d, d.getElementById('b')!.firstChild!, 2), 'b'],
    ['a page starting in inline markup', (d: Document) => rangeAt(d, d.querySelector('em')!.firstChild!, 0), 'b'],
    ['a page starting at an element boundary', (d: Document) => rangeAt(d, d.body, 1), 'a'],
  ])('goes to the block of %s, with the caret at the page start', (_, start, id) => {
    const doc = page();
    const range = start(doc);
    focusReadingStart(doc, range);
    const block = doc.getElementById(id)!;
    expect(doc.activeElement).toBe(block);
    expect(block.getAttribute('tabindex')).toBe('-1');
    const selection = doc.getSelection()!;
    expect(selection.isCollapsed).toBe(true);
    expect(selection.anchorNode).toBe(range.startContainer);
    expect(selection.anchorOffset).toBe(range.startOffset);
  });

  it('leaves the book as it was once the focus moves on', () => {
    const doc = page();
    focusReadingStart(doc, rangeAt(doc, doc.getElementById('a')!.firstChild!, 0));
    const block = doc.getElementById('a')!;
    expect(block.hasAttribute('data-bq-reading-start')).toBe(true);
    expect(doc.querySelectorAll('style[data-bq-reading-start]')).toHaveLength(1);
    block.blur();
    expect(block.hasAttribute('tabindex')).toBe(false);
    expect(block.hasAttribute('data-bq-reading-start')).toBe(false);
  });

  it("keeps a book's own focus stop as the book made it", () => {
    const doc = page();
    const own = doc.getElementById('own')!;
    focusReadingStart(doc, rangeAt(doc, own.firstChild!, 3));
    expect(doc.activeElement).toBe(own);
    own.blur();
    expect(own.getAttribute('tabindex')).toBe('0');
  });

  it('gives only the window the focus without a page start in the document', () => {
    const doc = page();
    const other = page();
    focusReadingStart(doc, rangeAt(other, other.getElementById('a')!.firstChild!, 0));
    focusReadingStart(doc, null);
    expect(doc.activeElement).toBe(doc.body);
    expect(doc.querySelector('[tabindex="-1"]')).toBeNull();
  });
});

describe('the focus asked for with a jump', () => {
  it('is given once the jump has shown its page, at the page gone to', async () => {
    const { answerPageMessage } = await import('./page_messages');
    const doc = page();
    const view = { isFixedLayout: false, lastLocation: { range: rangeAt(doc, doc.getElementById('a')!.firstChild!, 0) }, getContents: () => [{ doc, index: 3 }] };
    const given: Array<Element | null> = [];
    let land!: () => void;
    const parts = {
      surface: { view, currentSection: 3 },
      focus: (d: Document | null, start: Range | null) => given.push(start ? (start.startContainer as Node).parentElement : null),
      jumping: new Promise<void>((resolve) => (land = resolve)),
    };
    const answered = answerPageMessage(parts as never, { type: 'focus-page' });
    await Promise.resolve();
    expect(given).toEqual([]);
    view.lastLocation = { range: rangeAt(doc, doc.getElementById('b')!.firstChild!, 0) };
    land();
    await answered;
    expect(given).toEqual([doc.getElementById('b')]);
  });
});
