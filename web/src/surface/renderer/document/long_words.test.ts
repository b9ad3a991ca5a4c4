// @vitest-environment happy-dom
import { describe, expect, it } from 'vitest';
import { leaveLongWordsUnhyphenated, LONGEST_HYPHENATED_WORD, LONGEST_RUN_BROKEN_ANYWHERE, mayHoldLongWords } from './long_words';
import { transformDocumentText } from './section_transform';

const page = (body: string, head = '') =>
  `<html xmlns="http://www.w3.org/1999/xhtml" lang="en"><head><title>t</title>${head}</head><body>${body}</body></html>`;
const run = (k: number, letter = 'a') => letter.repeat(k);
const longest = LONGEST_HYPHENATED_WORD;

// The ids of the elements left unhyphenated, from the document's transform.
async function unhyphenated(body: string, head = '', type = 'application/xhtml+xml'): Promise<string[]> {
  const markup = type === 'text/html' ? `<!DOCTYPE html><html lang="en"><head>${head}</head><body>${body}</body></html>` : page(body, head);
  const text = await transformDocumentText(type, markup, { allowScripts: false });
  const doc = new DOMParser().parseFromString(text, type as DOMParserSupportedType);
  return Array.from(doc.querySelectorAll('[style]'))
    .filter((el) => /hyphens:\s*manual\s*!important/.test(el.getAttribute('style') ?? ''))
    .map((el) => el.id);
}

describe('words too long to hyphenate', () => {
  it.each([
    ['ordinary prose', '<p id="p">A paragraph of words, hyphenated as usual.</p>', []],
    ['a word of the longest length', `<p id="p">${run(longest)} and more</p>`, []],
    ['a word one letter longer', `<p id="p">Text ${run(longest + 1)} text.</p>`, ['p']],
    ['a data blob of 100,000 letters, in an inner element', `<p id="p">See <code id="c">${run(100_000)}</code>.</p>`, ['c']],
    ['a long address in an attribute only', `<p id="p"><a href="https://example.org/${run(500)}">a link</a> <img src="data:image/png;base64,${run(2000)}" alt=""/></p>`, []],
    ['a long run split by elements', `<p id="p">${`<span>${run(40)}</span>`.repeat(50)}</p>`, []],
    ['a long run joined by no-break spaces', `<p id="p">${'ab&#160;'.repeat(70)}</p>`, ['p']],
    ['a long run as character references', `<p id="p">${'&#x61;'.repeat(longest + 5)}</p>`, ['p']],
    ['Chinese prose, its clauses ended by punctuation', `<p id="p">${'这是一个很长的句子，里面有很多汉字。'.repeat(60)}</p>`, []],
    ['Chinese held together without punctuation', `<p id="p">${'汉'.repeat(300)}</p>`, ['p']],
    ['a long word in a heading', `<h1 id="h">${run(300)}</h1>`, ['h']],
  ])('%s', async (_, body, expected) => {
    expect(await unhyphenated(body)).toEqual(expected);
  });

  // A run too long to hyphenate breaks anywhere, so that a cell holding it
  // fits its column, unless breaking it so would cost too much.
  it.each([
    [LONGEST_HYPHENATED_WORD + 1, 'anywhere'],
    [LONGEST_RUN_BROKEN_ANYWHERE, 'anywhere'],
    [LONGEST_RUN_BROKEN_ANYWHERE + 1, 'break-word'],
  ])('lets a run of %i letters in a cell break: %s', (length, wrap) => {
    const doc = new DOMParser().parseFromString(page(`<table><tr><td id="c">${run(length)}</td></tr></table>`), 'application/xhtml+xml');
    const [cell] = leaveLongWordsUnhyphenated(doc);
    expect(cell.id).toBe('c');
    expect(cell.getAttribute('style')).toMatch(new RegExp(`overflow-wrap:\\s*${wrap}\\s*!important`));
  });

  it('keeps a long style sheet or title as it is', async () => {
    expect(await unhyphenated('<p id="p">Text.</p>', `<style>@font-face{src:url(data:font/woff2;base64,${run(500)})}</style>`)).toEqual([]);
  });

  // (runs the test's parser reads otherwise than the web view's)
  it.each([
    ['">" and quotes, which XML text may hold', page(`<p>${'a>"\''.repeat(50)}</p>`)],
    ['a CDATA section', page(`<p><![CDATA[${run(200)}]]></p>`)],
    ['"<" before a digit, which HTML reads as text', `<!DOCTYPE html><p>${'1<2'.repeat(60)}</p>`],
    ['an entity the document declares, which may stand for any text', `<?xml version="1.0"?><!DOCTYPE html [<!ENTITY blob "${run(300)}">]>${page('<p>&blob;</p>')}`],
  ])('looks into a run of %s', (_, markup) => {
    expect(mayHoldLongWords(markup)).toBe(true);
  });

  // A chapter's long addresses in its links are no text: its text nodes are
  // not read for them.
  it('passes over runs in tags, comments and instructions', () => {
    const markup = page(`<p><a href="https://example.org/${run(500)}" title='${run(300)}'>a link</a><!-- ${run(500)} --><?pi ${run(300)}?></p>`);
    expect(mayHoldLongWords(markup)).toBe(false);
    expect(mayHoldLongWords(markup.replace('a link', run(longest + 1)))).toBe(true);
  });

  it('finds a run in any text of the document', () => {
    const doc = new DOMParser().parseFromString(page('<p id="p">Text.</p>'), 'application/xhtml+xml');
    const p = doc.getElementById('p')!;
    p.appendChild(doc.createTextNode(`x ${'a>"'.repeat(50)} y`));
    expect(leaveLongWordsUnhyphenated(doc)).toEqual([p]);
  });

  // The markup is only looked at to spare a walk over a document's text:
  // wherever the walk would change an element, the markup says it may.
  it('never misses in the markup a run the text holds', () => {
    const pieces = ['a', 'bc', ' ', '-', '&#160;', '&amp;', '>', '"', '<b>', '</b>', '<i class="x">', '</i>', '<!-- c -->', '汉', '，', '\n', '&#x61;'];
    let seed = 7;
    let found = 0;
    const random = (k: number) => ((seed = (seed * 1103515245 + 12345) % 2 ** 31), seed % k);
    for (let round = 0; round < 400; round++) {
      let body = '';
      let open = 0;
      for (let k = 0, n = 20 + random(300); k < n; k++) {
        let piece = pieces[random(pieces.length)];
        if (piece === '</b>' || piece === '</i>') {
          if (!open) continue;
          piece = '</span>';
          open--;
        } else if (piece.startsWith('<b') || piece.startsWith('<i')) {
          piece = piece.replace(/^<[bi]/, '<span');
          open++;
        } else if (piece === 'a' && random(4) === 0) piece = run(random(180));
        body += piece;
      }
      body += '</span>'.repeat(open);
      const markup = page(`<p>${body}</p>`);
      const doc = new DOMParser().parseFromString(markup, 'application/xhtml+xml');
      expect(doc.querySelector('parsererror')).toBeNull();
      if (!leaveLongWordsUnhyphenated(doc).length) continue;
      found++;
      expect(mayHoldLongWords(markup)).toBe(true);
    }
    expect(found).toBeGreaterThan(40);
  });
});
