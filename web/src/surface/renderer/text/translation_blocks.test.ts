// @vitest-environment happy-dom
import { describe, expect, it } from 'vitest';
import { fromRange, parse as parseCFI, toRange } from '../epub_cfi';
import { listTextBlocks } from './text_blocks';
import { setTranslationBlocks } from './translation_blocks';

const parse = (body: string) => new DOMParser().parseFromString(`<html><head></head><body>${body}</body></html>`, 'text/html');
const shown = (doc: Document) =>
  Array.from(doc.querySelectorAll<HTMLElement>('.foliate-sidecar-block')).map((el) => `${el.previousElementSibling?.textContent}>${el.localName}:${el.dataset.sidecarStatus}:${el.textContent}`);

describe('setTranslationBlocks', () => {
  it('puts each translation right after its block, with the block tag or a div', () => {
    const doc = parse('<h2>Title</h2><p>One</p><table><tr><td>cell</td></tr></table><p>Two</p>');
    const result = setTranslationBlocks(doc, {
      namespace: 'tr',
      blocks: [
        { blockIndex: 0, text: '标题' },
        { block_index: 1, translated_text: '一', status: 'pending' },
        { blockIndex: 2, translatedText: '格' },
      ],
    });
    expect(result).toEqual({ applied: true, changed: true });
    expect(shown(doc)).toEqual(['Title>h2:done:标题', 'One>p:pending:一', 'cell>div:done:格']);
    const own = doc.querySelector<HTMLElement>('[data-sidecar-block-index="1"]')!;
    expect(own.getAttribute('contenteditable')).toBe('false');
    expect(own.getAttribute('translate')).toBe('no');
    expect(own.dataset.foliateSidecar).toBe('tr');
    expect(doc.getElementById('foliate-sidecar-style')).not.toBeNull();
  });

  it('moves no place in the book: places made with translations shown are those made without', () => {
    // The global document, whose ranges the test environment works out.
    document.documentElement.innerHTML = '<head></head><body><p>One</p><p>Two <em>more</em> words</p></body>';
    const place = () => {
      const range = document.createRange();
      range.setStart(document.body.children[document.body.children.length - 1]!.lastChild!, 3);
      return range;
    };
    const without = fromRange(place());
    setTranslationBlocks(document, { namespace: 'tr', blocks: [{ blockIndex: 0, text: '一' }, { blockIndex: 1, text: '二' }] });
    expect(document.querySelectorAll('.foliate-sidecar-block')).toHaveLength(2);
    // The last element is now a translation: the place is in the text before it.
    const range = document.createRange();
    range.setStart(document.body.children[2]!.lastChild!, 3);
    expect(fromRange(range)).toBe(without);
    expect(toRange(document, parseCFI(without))!.startContainer).toBe(range.startContainer);
  });

  it('leaves unchanged entries in place and replaces only what changed', () => {
    const doc = parse('<p>One</p><p>Two</p>');
    setTranslationBlocks(doc, { namespace: 'tr', blocks: [{ blockIndex: 0, text: 'un' }, { blockIndex: 1, text: '…', status: 'pending' }] });
    const first = doc.querySelector('[data-sidecar-block-index="0"]');
    const again = setTranslationBlocks(doc, { namespace: 'tr', blocks: [{ blockIndex: 0, text: 'un' }, { blockIndex: 1, text: 'deux' }] });
    expect(again.changed).toBe(true);
    expect(doc.querySelector('[data-sidecar-block-index="0"]')).toBe(first);
    expect(shown(doc)).toEqual(['One>p:done:un', 'Two>p:done:deux']);
    expect(setTranslationBlocks(doc, { namespace: 'tr', blocks: [{ blockIndex: 0, text: 'un' }, { blockIndex: 1, text: 'deux' }] }).changed).toBe(false);
  });

  it('removes what the set no longer holds, and keeps other namespaces', () => {
    const doc = parse('<p>One</p><p>Two</p>');
    setTranslationBlocks(doc, { namespace: 'tr', blocks: [{ blockIndex: 0, text: 'un' }, { blockIndex: 1, text: 'deux' }] });
    setTranslationBlocks(doc, { namespace: 'other', blocks: [{ blockIndex: 1, text: 'zwei' }] });
    setTranslationBlocks(doc, { namespace: 'tr', blocks: [{ blockIndex: 1, text: 'deux' }] });
    expect(Array.from(doc.querySelectorAll<HTMLElement>('.foliate-sidecar-block')).map((el) => `${el.dataset.foliateSidecar}:${el.textContent}`).sort()).toEqual(['other:zwei', 'tr:deux']);
    setTranslationBlocks(doc, { namespace: 'tr', blocks: [] });
    expect(doc.querySelectorAll('[data-foliate-sidecar="tr"]').length).toBe(0);
  });

  it('ignores bad indexes, lets a later entry win and applies nothing without a namespace', () => {
    const doc = parse('<p>One</p>');
    expect(setTranslationBlocks(doc, { namespace: '', blocks: [{ blockIndex: 0, text: 'x' }] })).toEqual({ applied: false, changed: false });
    setTranslationBlocks(doc, { namespace: 'tr', blocks: [{ blockIndex: -1, text: 'no' }, { blockIndex: 0.5, text: 'no' }, { blockIndex: 0, text: 'first' }, { blockIndex: 0, text: 'second' }] });
    expect(shown(doc)).toEqual(['One>p:done:second']);
  });

  it('shows model text as text, never as markup, and keeps the source list free of translations', () => {
    const doc = parse('<p>One</p><p>Two</p>');
    setTranslationBlocks(doc, { namespace: 'tr', blocks: [{ blockIndex: 0, text: '<img src=x onerror=alert(1)>' }] });
    expect(doc.querySelector('img')).toBeNull();
    expect(listTextBlocks(doc).map((b) => b.text)).toEqual(['One', 'Two']);
  });
});
