// @vitest-environment happy-dom
import { describe, expect, it } from 'vitest';
import { offsetOf, pointAt, sectionText, selectionStart, stepFocus } from './keyboard_selection';

const page = () =>
  new DOMParser().parseFromString(
    '<html><body><h1>The Harbour</h1><p>Lanterns were <em>lit</em> along the wall. The tide came in.</p><p>A gull stood there.</p><script>var x = "no. text."</script></body></html>',
    'text/html',
  );

describe('the text of a section', () => {
  it('keeps blocks apart and leaves scripts out', () => {
    expect(sectionText(page()).text).toBe('The Harbour\nLanterns were lit along the wall. The tide came in.\nA gull stood there.');
  });

  it('maps places to nodes and back, element boundaries to the text after them', () => {
    const doc = page();
    const section = sectionText(doc);
    const at = section.text.indexOf('lit');
    const point = pointAt(section, at + 1)!;
    expect(point.node.data).toBe('lit');
    expect(point.offset).toBe(1);
    expect(offsetOf(section, point.node, point.offset)).toBe(at + 1);
    const second = doc.querySelectorAll('p')[1];
    expect(offsetOf(section, second, 0)).toBe(section.text.indexOf('A gull'));
    expect(offsetOf(section, doc.body, doc.body.childNodes.length)).toBe(section.text.length);
    // The separator between two blocks is the end of the first.
    const gap = section.text.indexOf('\n');
    expect(pointAt(section, gap)).toEqual({ node: doc.querySelector('h1')!.firstChild, offset: 'The Harbour'.length });
  });
});

describe('selecting by words and sentences', () => {
  const text = sectionText(page()).text;
  const from = (s: string) => text.indexOf(s);
  const to = (s: string) => text.indexOf(s) + s.length;

  it.each([
    ['a page from the start of the section', 0, text.length, from('The Harbour')],
    ['a page that starts inside a sentence', from('along'), text.length, from('The tide')],
    ['a page inside its only sentence', from('along'), from('wall'), from('along')],
  ])('starts at the first sentence of %s', (_, start, end, expected) => {
    expect(selectionStart(text, start, end, 'en')).toBe(expected);
  });

  it.each([
    ['a word forward from an empty selection', from('Lanterns'), from('Lanterns'), 'word', true, to('Lanterns')],
    ['a word forward over inline markup', from('Lanterns'), to('were'), 'word', true, to('lit')],
    ['a word forward past the full stop', from('Lanterns'), to('wall'), 'word', true, to('wall. The')],
    ['a sentence forward to its full stop', from('Lanterns'), to('Lanterns'), 'sentence', true, to('wall.')],
    ['a sentence forward into the next block', from('Lanterns'), to('came in.'), 'sentence', true, to('there.')],
    ['a word back', from('Lanterns'), to('lit'), 'word', false, to('were')],
    ['a sentence back', from('Lanterns'), to('came in.'), 'sentence', false, to('wall.')],
    ['the last word back, to nothing', from('Lanterns'), to('Lanterns'), 'word', false, from('Lanterns')],
    ['a word forward at the end of the text', from('A gull'), text.length, 'word', true, text.length],
  ] as const)('%s', (_, anchor, focus, unit, forward, expected) => {
    expect(stepFocus(text, anchor, focus, unit, forward, 'en')).toBe(expected);
  });
});

describe('a section whose markup is hard-wrapped inside its sentences', () => {
  // The line ends of the source are spaces on the page: a sentence runs on
  // over them, as read-aloud reads it; a block still ends one.
  const doc = new DOMParser().parseFromString("<html><body><p>Queequeg was there's an\nodd fellow. He slept\n\tsoundly.</p><p>Then\nmorning.</p></body></html>", 'text/html');
  const text = sectionText(doc).text;
  const to = (s: string) => text.indexOf(s) + s.length;

  it('reads the line ends as spaces and the block end as a break', () => {
    expect(text).toBe("Queequeg was there's an odd fellow. He slept  soundly.\nThen morning.");
  });

  it.each([
    ['a sentence forward over a line end', 0, 'odd fellow.'],
    ['the next sentence, over a line end and a tab', to('odd fellow.'), 'slept  soundly.'],
    ['into the next block', to('soundly.'), 'Then morning.'],
  ])('%s', (_, focus, ending) => {
    expect(stepFocus(text, 0, focus, 'sentence', true, 'en')).toBe(to(ending));
  });
});
