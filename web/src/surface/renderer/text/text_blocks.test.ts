// @vitest-environment happy-dom
import { describe, expect, it } from 'vitest';
import { blockText, listTextBlocks, numberTextBlocks } from './text_blocks';

const parse = (body: string) => new DOMParser().parseFromString(`<html><body>${body}</body></html>`, 'text/html');
const indexes = (doc: Document) => numberTextBlocks(doc).map((el) => el.getAttribute('data-foliate-block-index'));

describe('numberTextBlocks', () => {
  it('numbers blocks with text in document order and skips punctuation only', () => {
    const doc = parse('<h1>Title</h1><p>…!</p><p>One</p><blockquote>Two</blockquote>');
    expect(indexes(doc)).toEqual(['0', '1', '2']);
    expect(doc.querySelectorAll('p')[0].hasAttribute('data-foliate-block-index')).toBe(false);
  });

  it('gives way to nested blocks, keeping the container index, which leaves a gap', () => {
    const doc = parse('<ul><li><p>a</p><p>b</p></li></ul><p>c</p>');
    expect(indexes(doc)).toEqual(['1', '2', '3']);
    expect(doc.querySelector('li')!.getAttribute('data-foliate-block-index')).toBe('0');
  });

  it('keeps a container that has text of its own and drops what lies inside it', () => {
    const doc = parse('<li>own text<p>nested</p></li>');
    expect(indexes(doc)).toEqual(['0']);
  });

  it('keeps the numbers on a second call', () => {
    const doc = parse('<p>One</p><p>Two</p>');
    numberTextBlocks(doc);
    doc.body.insertAdjacentHTML('afterbegin', '<p>New</p>');
    // The new block takes its position; the others keep theirs.
    expect(indexes(doc)).toEqual(['0', '0', '1']);
  });

  it('leaves translation blocks out of block text', () => {
    const doc = parse('<p>Hello <span class="foliate-sidecar-block">Bonjour</span> world</p>');
    expect(blockText(doc.querySelector('p')!)).toBe('Hello world');
  });
});

describe('listTextBlocks', () => {
  it('gives each block its neighbours and leaves ruby annotations out', () => {
    const doc = parse('<p>A</p><p><ruby>漢<rt>kan</rt></ruby>字</p><p>C</p>');
    expect(listTextBlocks(doc)).toEqual([
      { blockIndex: 0, text: 'A', previousText: null, nextText: '漢字' },
      { blockIndex: 1, text: '漢字', previousText: 'A', nextText: 'C' },
      { blockIndex: 2, text: 'C', previousText: '漢字', nextText: null },
    ]);
  });
});
