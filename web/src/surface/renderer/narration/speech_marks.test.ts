// @vitest-environment happy-dom
import { describe, expect, it } from 'vitest';
import { kMaxPassageChars, kMaxPassageMarks, SpeechMarks, type SpeechGranularity } from './speech_marks';
import { hideRunningNotes } from '../document/running_notes';
import { speechBlocks } from './speech_text_walker';

const kSsmlNs = 'http://www.w3.org/2001/10/synthesis';

// The sections are the test page's own document: happy-dom's ranges do not
// meet the nodes of a parsed one.
function marksOf(body: string | ((body: HTMLElement) => void), lang = 'en', granularity: SpeechGranularity = 'sentence', highlight?: (range: Range) => void) {
  document.documentElement.setAttribute('lang', lang);
  document.body.innerHTML = '';
  if (typeof body === 'string') document.body.innerHTML = body;
  else body(document.body);
  return new SpeechMarks(document, speechBlocks, highlight, granularity);
}

// A claim whose reference points to note n1, then `note`, then a paragraph,
// with the notes the page hides from its running text hidden.
const notes = (note: string) => (body: HTMLElement) => {
  body.innerHTML = `<p>Claim<a href="#n1">1</a>.</p>${note}<p>After.</p>`;
  hideRunningNotes(document);
};

// The SSML parsed as XML: it must be well formed.
function parsed(ssml: string): Document {
  const doc = new DOMParser().parseFromString(ssml, 'application/xml');
  expect(doc.getElementsByTagName('parsererror').length, ssml.slice(0, 200)).toBe(0);
  expect(doc.documentElement.namespaceURI).toBe(kSsmlNs);
  expect(doc.documentElement.localName).toBe('speak');
  return doc;
}

// The text after each mark of the passage, up to the next one.
function sentencesOf(ssml: string): string[] {
  const sentences: string[] = [];
  const walk = (node: Node) => {
    for (const child of Array.from(node.childNodes)) {
      if (child.nodeType === Node.ELEMENT_NODE && (child as Element).localName === 'mark') sentences.push('');
      else if (child.nodeType === Node.ELEMENT_NODE && (child as Element).localName === 'break') sentences[sentences.length - 1] += ' ';
      else if (child.nodeType === Node.ELEMENT_NODE) walk(child);
      else if (sentences.length) sentences[sentences.length - 1] += child.nodeValue ?? '';
    }
  };
  walk(parsed(ssml).documentElement);
  return sentences.map((s) => s.replace(/\s+/g, ' ').trim());
}

// Every passage from `first` on, stepping with `step`.
function passages(first: string | undefined, step: () => string | undefined): string[] {
  const all: string[] = [];
  for (let ssml = first; ssml !== undefined && all.length < 10_000; ssml = step()) all.push(ssml);
  return all;
}

describe('the passages of a section', () => {
  it.each<[string, string | ((body: HTMLElement) => void), string[][]]>([
    ['a passage per block, a mark per sentence', '<h1>Trees</h1><p>Oaks grow slowly. Birches do not! Do pines?</p>', [['Trees'], ['Oaks grow slowly.', 'Birches do not!', 'Do pines?']]],
    ['text of a container around the blocks in it', '<div>Before the box. <div class="box"><p>A caption.</p></div>After it.</div>', [['Before the box.'], ['A caption.'], ['After it.']]],
    ['a sentence across inline markup', '<p>One <em>long</em> sentence<a href="#n">1</a> here. Two.</p>', [['One long sentence1 here.', 'Two.']]],
    ['a sentence across lines of the markup', '<p>One sentence\n   across\r\nlines.\tTwo.</p>', [['One sentence across lines.', 'Two.']]],
    ['lines of a poem', '<p>The rose is red<br/>the sky is blue.</p>', [['The rose is red the sky is blue.']]],
    ['blocks without words passed over', '<p> </p><div><canvas>No canvas.</canvas><script>x()</script><style>p{}</style></div><p>\u200b\u0007</p><p>Only.</p>', [['Only.']]],
    ['fallback of video and audio', '<p>A<video>No video.</video>B.</p><audio><p>No audio.</p></audio>', [['AB.']]],
    // A note the page hides from its running text is read in its pop-up,
    // not between the paragraphs around it; one the page shows is read.
    ['a note hidden from the running text', notes('<aside role="doc-footnote" id="n1"><p>The note.</p></aside>'), [['Claim1.'], ['After.']]],
    ['a note nothing points to, shown in the text', notes('<aside role="doc-footnote" id="n2"><p>The note.</p></aside>'), [['Claim1.'], ['The note.'], ['After.']]],
    ['the note a pop-up shows', notes('<aside role="doc-footnote" id="n1" data-bq-note=""><p>The note.</p></aside>'), [['Claim1.'], ['The note.'], ['After.']]],
  ])('%s', (_name, body, expected) => {
    const marks = marksOf(body);
    expect(passages(marks.start(), () => marks.next()).map(sentencesOf)).toEqual(expected);
  });

  it('cuts the sentences in the language of the block, and names a change of language', () => {
    const marks = marksOf('<p lang="ja">今日は晴れです。明日は雨です。</p><p>In English. <span lang="fr">Une phrase. Deux.</span> Back.</p>');
    const [ja, en] = passages(marks.start(), () => marks.next());
    expect(sentencesOf(ja!)).toEqual(['今日は晴れです。', '明日は雨です。']);
    expect(parsed(ja!).documentElement.getAttribute('xml:lang')).toBe('ja');
    expect(sentencesOf(en!)).toEqual(['In English.', 'Une phrase.', 'Deux.', 'Back.']);
    const lang = parsed(en!).getElementsByTagNameNS(kSsmlNs, 'lang');
    expect([...lang].map((el) => [el.getAttribute('xml:lang'), el.textContent])).toEqual([['fr', 'Une phrase. Deux.']]);
  });

  it('steps back and forth, and past either end of the section', () => {
    const marks = marksOf('<p>A.</p><p>B.</p><p>C.</p>');
    const read = (ssml: string | undefined) => (ssml === undefined ? 'end' : sentencesOf(ssml).join(' '));
    const steps = [
      read(marks.start()),
      read(marks.prev()),
      read(marks.next()),
      read(marks.next()),
      read(marks.resume()),
      read(marks.next()),
      read(marks.next()),
      read(marks.prev()),
      read(marks.last()),
    ];
    expect(steps).toEqual(['A.', 'end', 'A.', 'B.', 'B.', 'C.', 'end', 'C.', 'C.']);
  });

  it.each<[string, (p: HTMLElement) => [Node, number], string[], boolean]>([
    ['in a sentence', (b) => [b.children[1]!.firstChild!, 12], ['Second one.', 'Third.'], false],
    ['in the white space between sentences', (b) => [b.children[1]!.firstChild!, 10], ['Second one.', 'Third.'], false],
    ['at the start of a block', (b) => [b.children[1]!, 0], ['First.', 'Second one.', 'Third.'], false],
    ['after the last sentence of a block', (b) => [b.children[0]!.firstChild!, 6], ['First.', 'Second one.', 'Third.'], false],
    ['in the last block', (b) => [b.children[2]!.firstChild!, 3], ['Fourth.'], false],
    ['past the text of the section', (b) => [b, b.childNodes.length], [], true],
  ])('reads from a place %s', (_name, place, expected, ended) => {
    const marks = marksOf('<h1>Head  </h1><p>First. Second one. Third.</p><p>Fourth.</p>');
    const range = document.createRange();
    range.setStart(...place(document.body));
    const ssml = marks.from(range);
    expect(ssml === undefined ? [] : sentencesOf(ssml)).toEqual(expected);
    // Past the end, the step back is the last passage.
    if (ended) expect(sentencesOf(marks.prev()!)).toEqual(['Fourth.']);
  });

  it('gives the range of each mark of the passage handed out, and highlights it', () => {
    const highlighted: string[] = [];
    const marks = marksOf('<p>  One <b>bold</b> start. Then<br/>a line. </p><p>Next.</p>', 'en', 'sentence', (range) => highlighted.push(range.toString()));
    marks.start();
    expect([marks.rangeOf('0')?.toString(), marks.rangeOf('1')?.toString(), marks.rangeOf('2'), marks.rangeOf('x'), marks.rangeOf('-1')]).toEqual(['One bold start.', 'Thena line.', null, null, null]);
    marks.setMark('1');
    marks.setMark('7');
    marks.next();
    marks.setMark('0');
    expect(highlighted).toEqual(['Thena line.', 'Next.']);
  });

  it('marks every word at word granularity', () => {
    const marks = marksOf('<p>Hello, big world! Yes.</p>', 'en', 'word');
    const ssml = marks.start()!;
    expect(sentencesOf(ssml)).toEqual(['Hello,', 'big', 'world!', 'Yes.']);
    expect(marks.rangeOf('2')?.toString()).toBe('world');
  });
});

describe('hostile text', () => {
  it.each<[string, string, string]>([
    ['markup characters', '<p>a &lt; b &amp;&amp; c &gt; "d" \'e\' ]]&gt; &lt;/speak&gt;&lt;mark name="x"/&gt;</p>', 'a < b && c > "d" \'e\' ]]> </speak><mark name="x"/>'],
    ['control characters', '<p>a\u0000b\u0001c\u0008d\u000be\u000cf\u001fg\u007fh\ti</p>', 'a b c d e f g\u007fh i'],
    ['characters XML cannot hold', '<p>x\ufffey\uffffz \ud800w \udc00v 😀.</p>', 'x y z w v 😀.'],
  ])('escapes %s', (_name, body, spoken) => {
    const marks = marksOf(body);
    const [ssml, ...rest] = passages(marks.start(), () => marks.next());
    expect(rest).toEqual([]);
    expect(parsed(ssml!).documentElement.textContent!.replace(/\s+/g, ' ').trim()).toBe(spoken);
    expect(ssml).not.toMatch(/<mark name="x"/);
  });

  it('escapes a language tag of the book', () => {
    const marks = marksOf('<p>Text <span lang="en&quot;&gt;&lt;x">in English</span>.</p>', 'de"<&');
    const doc = parsed(marks.start()!);
    expect(doc.documentElement.getAttribute('xml:lang')).toBe('de"<&');
    expect(doc.getElementsByTagNameNS(kSsmlNs, 'lang')[0]!.getAttribute('xml:lang')).toBe('en"><x');
  });

  it('reads a huge block in passages of bounded size, all of its text once', () => {
    const sentences = Array.from({ length: 3000 }, (_, i) => `Sentence ${i} & more.`);
    // One sentence without an end, longer than a passage holds.
    const endless = 'word '.repeat(kMaxPassageChars);
    const marks = marksOf((body) => {
      const p = document.createElement('p');
      p.textContent = `${sentences.join(' ')} ${endless}`;
      body.append(p);
    });
    const forward = passages(marks.start(), () => marks.next());
    for (const ssml of forward) {
      const spoken = sentencesOf(ssml);
      expect(spoken.length).toBeLessThanOrEqual(kMaxPassageMarks);
      expect(spoken.join(' ').length).toBeLessThanOrEqual(kMaxPassageChars + kMaxPassageMarks);
    }
    const read = forward.flatMap(sentencesOf).join(' ');
    expect(read).toBe(`${sentences.join(' ')} ${endless.trim()}`);
    // Back from the end, the same text in the other order.
    const backward = passages(marks.last(), () => marks.prev());
    expect(backward.reverse().flatMap(sentencesOf).join(' ')).toBe(read);
  });

  it('reads text nested deeper than the call stack goes', () => {
    const depth = 20_000;
    const marks = marksOf((body) => {
      let at: HTMLElement = body;
      for (let i = 0; i < depth; i++) {
        const el = document.createElement(i % 100 === 0 ? 'div' : 'span');
        if (i % 5000 === 0) el.append(`Level ${i}. `);
        at.append(el);
        at = el;
      }
      at.append('The bottom.');
    });
    const read = passages(marks.start(), () => marks.next()).map((ssml) => sentencesOf(ssml).join(' '));
    expect(read).toEqual(['Level 0.', 'Level 5000.', 'Level 10000.', 'Level 15000.', 'The bottom.']);
    marks.last();
    expect(marks.rangeOf('0')?.toString()).toBe('The bottom.');
  });
});
