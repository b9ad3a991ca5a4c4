// @vitest-environment happy-dom
import { describe, expect, it } from 'vitest';
import { wordRanges } from './hit_words';

// The passage of a hit on its page, from the first to the last character
// of `passage` in the body's text.
function passageRange(html: string, passage: string): Range {
  document.body.innerHTML = html;
  const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
  const nodes: Text[] = [];
  for (let n = walker.nextNode(); n; n = walker.nextNode()) nodes.push(n as Text);
  const text = nodes.map((n) => n.data).join('');
  const start = text.indexOf(passage);
  const place = (at: number): [Text, number] => {
    for (const n of nodes) {
      if (at <= n.data.length) return [n, at];
      at -= n.data.length;
    }
    throw new Error('outside');
  };
  const range = document.createRange();
  range.setStart(...place(start));
  range.setEnd(...place(start + passage.length));
  return range;
}

describe('wordRanges', () => {
  it.each([
    ['a word in another case', '<p>Call me Ishmael. The Grampus is well known.</p>', 'The Grampus is well known.', ['grampus'], ['Grampus']],
    ['words across elements and line breaks', '<p>the <i>quick\n   brown</i> fox</p>', 'the quick\n   brown fox', ['quick brown', 'fox'], ['quick\n   brown', 'fox']],
    ['a word not on the page left out', '<p>only these words</p>', 'only these words', ['missing', 'words'], ['words']],
    ['only inside the passage', '<p>fox before. The passage here.</p>', 'The passage here.', ['fox'], []],
    ['a word with soft hyphens in it', '<p>an extra\u00adordi\u00adnary tale</p>', 'an extra\u00adordi\u00adnary tale', ['extraordinary'], ['extra\u00adordi\u00adnary']],
  ])('%s', (_, html, passage, words, found) => {
    const ranges = wordRanges(passageRange(html, passage), words);
    expect(ranges.map((r) => r.toString())).toEqual(found);
  });

  it('finds the later of two equal words after the word before it', () => {
    const range = passageRange('<p>fox one, dog then fox two</p>', 'fox one, dog then fox two');
    const [, fox] = wordRanges(range, ['dog', 'fox']);
    expect(fox.startOffset).toBe('fox one, dog then '.length);
  });
});
