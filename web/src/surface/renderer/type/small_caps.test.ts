// @vitest-environment happy-dom
import { fromRange, parse, toRange } from '../epub_cfi';
import { beforeEach, describe, expect, it } from 'vitest';
import { SMALL_CAPS_ATTRIBUTE, SMALL_CAPS_LINE_ATTRIBUTE, type StyleOf, markSmallCaps, withSmallCapsFace } from './small_caps';

const SERIF = 'BrindlequayLatinQuotes, SourceHanSerif, serif';
const LEAD = `BrindlequayLatinSmallCaps, ${SERIF}`;

describe('small capitals in the program serif', () => {
  it('leads a family with the small capitals face only where the program serif sets the text', () => {
    const cases: Array<[string, string | null]> = [
      [SERIF, LEAD],
      ['"SourceHanSerif", serif', 'BrindlequayLatinSmallCaps, "SourceHanSerif", serif'],
      [`BrindlequayLatinSmallCaps, ${SERIF}`, `BrindlequayLatinSmallCaps, BrindlequayLatinSmallCaps, ${SERIF}`],
      [`Stix, ${SERIF}`, null],
      ['system-ui, "Noto Sans", sans-serif', null],
      ['SourceHanSerifX, serif', null],
      ['"a}b{c", SourceHanSerif', null],
      ['', null],
    ];
    for (const [family, out] of cases) expect([family, withSmallCapsFace(family)]).toEqual([family, out]);
  });

  // A book's Extracts: a source in small capitals with a word of its own in
  // them, one set apart from them, a first line in small capitals, and a
  // source in the book's own face.
  const html =
    '<html lang="en"><head><style>.source { font-variant: small-caps } header + p::first-line { font-variant: small-caps }</style></head><body>' +
    '<p id="source" class="source">—HOLLAND’S <b id="inside">PLUTARCH’S</b> <span id="apart">MORALS</span>.</p>' +
    '<header id="header">Extracts</header><p id="first">It’s “seen” that this mere burrower</p>' +
    '<p id="stix" class="source">—TOOKE’S LUCIAN.</p></body></html>';
  // The computed styles the engine gives those elements after the font policy.
  let styles: Record<string, { fontVariantCaps: string; fontFamily: string; display: string; line?: string }>;
  const original = (): typeof styles => ({
    source: { fontVariantCaps: 'small-caps', fontFamily: SERIF, display: 'block' },
    inside: { fontVariantCaps: 'small-caps', fontFamily: SERIF, display: 'inline' },
    apart: { fontVariantCaps: 'normal', fontFamily: SERIF, display: 'inline' },
    header: { fontVariantCaps: 'normal', fontFamily: SERIF, display: 'block' },
    first: { fontVariantCaps: 'normal', fontFamily: SERIF, display: 'block', line: 'small-caps' },
    stix: { fontVariantCaps: 'small-caps', fontFamily: `Stix, ${SERIF}`, display: 'block' },
  });
  beforeEach(() => {
    styles = original();
  });
  const styleOf: StyleOf = (el, pseudo) => {
    const s = styles[el.id] ?? { fontVariantCaps: 'normal', fontFamily: SERIF, display: 'block' };
    return pseudo === '::first-line' ? { ...s, fontVariantCaps: s.line ?? s.fontVariantCaps } : s;
  };
  const load = () => new DOMParser().parseFromString(html, 'text/html') as Document;
  const marks = (doc: Document) =>
    Array.from(doc.querySelectorAll('[id]')).flatMap((el) =>
      [SMALL_CAPS_ATTRIBUTE, SMALL_CAPS_LINE_ATTRIBUTE].flatMap((a) => (el.hasAttribute(a) ? [`${el.id} ${a}=${el.getAttribute(a)}`] : [])),
    );

  it('marks the runs in small capitals, the text in them set apart, and first lines, and leads their family with the face', () => {
    const doc = load();
    markSmallCaps(doc, false, 'policy', styleOf);
    expect(marks(doc)).toEqual([`source ${SMALL_CAPS_ATTRIBUTE}=0`, `apart ${SMALL_CAPS_ATTRIBUTE}=1`, `first ${SMALL_CAPS_LINE_ATTRIBUTE}=0`]);
    const css = doc.getElementById('brindlequay-small-caps')?.textContent ?? '';
    expect(css).toBe(
      `@layer brindlequay-small-caps{[${SMALL_CAPS_ATTRIBUTE}="0"]{font-family:${LEAD}!important}[${SMALL_CAPS_ATTRIBUTE}="1"]{font-family:${SERIF}!important}` +
        `[${SMALL_CAPS_LINE_ATTRIBUTE}="0"]::first-line{font-family:${LEAD}!important}}`,
    );
    // Done again (the theme changed), the marks are the same, not added to.
    markSmallCaps(doc, false, 'policy', styleOf);
    expect(marks(doc)).toHaveLength(3);
    expect(doc.querySelectorAll('#brindlequay-small-caps')).toHaveLength(1);
    // The reader's fonts changed (the book's face now sets the source): the
    // marks follow.
    styles.source = { ...styles.source, fontFamily: `Stix, ${SERIF}` };
    styles.inside = { ...styles.inside, fontFamily: `Stix, ${SERIF}` };
    styles.apart = { ...styles.apart, fontFamily: `Stix, ${SERIF}` };
    markSmallCaps(doc, false, 'policy with Stix', styleOf);
    expect(marks(doc)).toEqual([`first ${SMALL_CAPS_LINE_ATTRIBUTE}=0`]);
    // CJK text keeps the serif's own marks: nothing is marked.
    markSmallCaps(doc, true, 'policy', styleOf);
    expect(marks(doc)).toEqual([]);
    expect(doc.getElementById('brindlequay-small-caps')).toBeNull();
  });

  it('leaves the places, highlights and text of the book as they are', () => {
    // The global document, whose ranges the test environment works out.
    document.documentElement.innerHTML = html.replace(/^<html[^>]*>|<\/html>$/g, '');
    // A highlight and a place inside the runs, their text, and the nodes
    // whose text is read aloud and searched.
    const highlight = () => {
      const range = document.createRange();
      range.setStart(document.getElementById('source')!.firstChild!, 7);
      range.setEnd(document.getElementById('inside')!.firstChild!, 8);
      return range;
    };
    const place = () => {
      const range = document.createRange();
      range.setStart(document.getElementById('first')!.firstChild!, 5);
      return range;
    };
    const nodes = () => {
      const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_ALL);
      const out: string[] = [];
      for (let n: Node | null = walker.currentNode; n; n = walker.nextNode()) out.push(n.nodeType === 3 ? `#${n.nodeValue}` : n.nodeName);
      return out;
    };
    const before = { cfis: [fromRange(highlight()), fromRange(place())], text: highlight().toString(), nodes: nodes() };
    expect(before.text).toBe('D’S PLUTARCH');
    markSmallCaps(document, false, 'policy', styleOf);
    expect(marks(document)).toHaveLength(3);
    // The same CFIs from the same ranges, the same text from the same CFIs.
    expect([fromRange(highlight()), fromRange(place())]).toEqual(before.cfis);
    expect(toRange(document, parse(before.cfis[0])).toString()).toBe(before.text);
    expect(nodes()).toEqual(before.nodes);
  });
});
