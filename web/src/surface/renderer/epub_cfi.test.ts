// @vitest-environment happy-dom
import { describe, expect, it } from 'vitest';
import { collapse, compare, fake, fromElements, fromRange, isCFI, joinIndir, parse, toElement, toRange } from './epub_cfi';

// The global document, whose ranges the test environment works out.
const xhtml = (body: string, head = '<title>t</title>') => {
  document.documentElement.innerHTML = `<head>${head}</head><body>${body}</body>`;
  return document;
};

// A place in a document as the node reached by child indexes from the body
// and an offset in it.
type At = [number[], number];
const node = (doc: Document, path: number[]) => path.reduce<Node>((n, i) => n.childNodes[i]!, doc.body);
const rangeOf = (doc: Document, start: At, end: At = start) => {
  const r = doc.createRange();
  r.setStart(node(doc, start[0]), start[1]);
  r.setEnd(node(doc, end[0]), end[1]);
  return r;
};
const ends = (r: Range) => [r.startContainer, r.startOffset, r.endContainer, r.endOffset];

describe('CFIs of places in a document', () => {
  const body = '<p>Call me <em>Ishmael</em>. Some years ago</p><!-- note --><p id="two">never <b>mind</b></p><p>how<br/>long</p><p id="a,b[c]^d/e">tricky</p>';
  it.each<[string, At, At | undefined, string]>([
    ['ten characters into a text', [[0, 0], 4], undefined, 'epubcfi(/4/2/1:4)'],
    ['text after an element', [[0, 2], 3], undefined, 'epubcfi(/4/2/3:3)'],
    ['text inside an inline element', [[0, 1, 0], 2], undefined, 'epubcfi(/4/2/2/1:2)'],
    ['the place before an element', [[0], 1], undefined, 'epubcfi(/4/2/2)'],
    ['the end of an element', [[0], 3], undefined, 'epubcfi(/4/2/3:16)'],
    ['text after an empty element', [[3, 2], 2], undefined, 'epubcfi(/4/6/3:2)'],
    ['a range in one text', [[0, 0], 0], [[0, 0], 8], 'epubcfi(/4/2,/1:0,/1:8)'],
    ['a range across an element', [[0, 0], 5], [[0, 2], 2], 'epubcfi(/4/2,/1:5,/3:2)'],
    ['a range across paragraphs', [[0, 1, 0], 1], [[2, 1, 0], 4], 'epubcfi(/4,/2/2/1:1,/4[two]/2/1:4)'],
    ['text in an element with an id', [[2, 0], 2], undefined, 'epubcfi(/4/4[two]/1:2)'],
    ['an id with special characters', [[4, 0], 1], [[4, 0], 3], 'epubcfi(/4/8[a^,b^[c^]^^d/e],/1:1,/1:3)'],
  ])('%s', (_, start, end, cfi) => {
    const doc = xhtml(body);
    const range = rangeOf(doc, start, end);
    expect(fromRange(range)).toBe(cfi);
    const back = toRange(doc, parse(cfi))!;
    expect(back.toString()).toBe(range.toString());
    // Read back, the place gives the same CFI again.
    expect(fromRange(back)).toBe(cfi);
  });

  it('reads a place back to the very nodes it was made from, through the spine', () => {
    const doc = xhtml('<p>one</p><p>two <em>and</em> a half</p>');
    const range = rangeOf(doc, [[1, 0], 1], [[1, 2], 3]);
    const cfi = joinIndir(fake.fromIndex(1), fromRange(range));
    expect(cfi).toBe('epubcfi(/6/4!/4/4,/1:1,/3:3)');
    const parts = parse(cfi);
    expect(parts.parent).toBeDefined();
    expect(fake.toIndex(parts.parent!.shift())).toBe(1);
    expect(ends(toRange(doc, parts)!)).toEqual(ends(range));
    expect(joinIndir('epubcfi(/6/2)', 'epubcfi(/4/2/1:0)')).toBe('epubcfi(/6/2!/4/2/1:0)');
  });

  it('leaves the nodes the renderer adds out of every place', () => {
    const at = (doc: Document, text: string, offset: number) => {
      const walker = doc.createTreeWalker(doc.body, NodeFilter.SHOW_TEXT);
      for (let n = walker.nextNode(); n; n = walker.nextNode()) if (n.nodeValue === text) return [n, offset] as const;
      throw new Error(text);
    };
    const r = (doc: Document, a: readonly [Node, number], b: readonly [Node, number]) => {
      const range = doc.createRange();
      range.setStart(...a);
      range.setEnd(...b);
      return range;
    };
    const plain = xhtml('<p>Call me Ishmael.</p><p>Some years ago</p>');
    const want = fromRange(r(plain, at(plain, 'Call me Ishmael.', 8), at(plain, 'Some years ago', 4)));
    expect(want).toBe('epubcfi(/4,/2/1:8,/4/1:4)');
    const added = xhtml('<div cfi-inert="">added</div><p>Call me <span cfi-inert="">[1]</span>Ishmael.</p><div cfi-inert=""><p>x</p></div><p>Some years ago</p>');
    expect(fromRange(r(added, at(added, 'Ishmael.', 0), at(added, 'Some years ago', 4)))).toBe(want);
    const back = toRange(added, parse(want))!;
    expect([back.startContainer.nodeValue, back.startOffset, back.endContainer.nodeValue, back.endOffset]).toEqual(['Ishmael.', 0, 'Some years ago', 4]);
    expect(fromRange(back)).toBe(want);
    // A place inside an added node is the place beside it.
    expect(fromRange(r(added, at(added, '[1]', 1), at(added, '[1]', 1)))).toBe('epubcfi(/4/2/1:8)');
    // A filter leaves out what it rejects as well.
    const filter = (n: Node) => ((n as Element).localName === 'span' ? NodeFilter.FILTER_REJECT : NodeFilter.FILTER_ACCEPT);
    const spanned = xhtml('<p>Call me <span>[1]</span>Ishmael.</p>');
    expect(fromRange(r(spanned, at(spanned, 'Ishmael.', 0), at(spanned, 'Ishmael.', 0)), filter)).toBe('epubcfi(/4/2/1:8)');
  });

  it.each([
    ['a path the document does not have', 'epubcfi(/4/40/1:0)'],
    ['a run past the last element', 'epubcfi(/4/2/9:0)'],
    ['a step inside a run', 'epubcfi(/4/1/2)'],
    ['a spine step alone, shifted away', 'epubcfi(/6/2)'],
  ])('finds no place for %s', (_, cfi) => {
    const doc = xhtml('<p>one</p>');
    const parts = parse(cfi);
    if (cfi === 'epubcfi(/6/2)') (parts as unknown[]).shift();
    expect(toRange(doc, parts)).toBeNull();
  });

  it('finds an element moved in another edition by its id, and clamps an offset past its text', () => {
    const doc = xhtml('<p>new first</p><p id="two">never mind</p>');
    expect(toRange(doc, parse('epubcfi(/4/2[two]/1:6)'))!.startContainer.nodeValue).toBe('never mind');
    const end = toRange(doc, parse('epubcfi(/4/2/1:500)'))!;
    expect([end.startContainer.nodeValue, end.startOffset]).toEqual(['new first', 9]);
  });

  it('names elements and finds them again', () => {
    const opf = new DOMParser().parseFromString(
      '<package xmlns="http://www.idpf.org/2007/opf"><metadata/><manifest/><spine><itemref idref="a"/><itemref idref="b"/></spine></package>',
      'application/xml',
    );
    const refs = Array.from(opf.getElementsByTagName('itemref'));
    expect(fromElements(refs)).toEqual(['epubcfi(/6/2)', 'epubcfi(/6/4)']);
    expect(toElement(opf, parse('epubcfi(/6/4!/4/2/1:0)'))).toBe(refs[1]);
    expect(toElement(opf, (parse('epubcfi(/6/2)') as unknown[][])[0] as never)).toBe(refs[0]);
    expect(toElement(opf, parse('epubcfi(/6/8)'))).toBeNull();
  });
});

describe('CFI strings', () => {
  it.each([
    ['epubcfi(/6/4!/4/2/1:10)', [[{ index: 6 }, { index: 4 }], [{ index: 4 }, { index: 2 }, { index: 1, offset: 10 }]]],
    ['epubcfi(/6/4[ch^]1]!/4/2[p^,2]/1:3[Call^, me,Ish;s=b])', [[{ index: 6 }, { index: 4, id: 'ch]1' }], [{ index: 4 }, { index: 2, id: 'p,2' }, { index: 1, offset: 3, text: ['Call, me', 'Ish'], side: 'b' }]]],
    ['epubcfi(/6/2!/4/8~12.5@30:40)', [[{ index: 6 }, { index: 2 }], [{ index: 4 }, { index: 8, temporal: 12.5, spatial: [30, 40] }]]],
    ['epubcfi(/6/4!/4/2,/3/1:0,/3/1:16)', { parent: [[{ index: 6 }, { index: 4 }], [{ index: 4 }, { index: 2 }]], start: [[{ index: 3 }, { index: 1, offset: 0 }]], end: [[{ index: 3 }, { index: 1, offset: 16 }]] }],
    ['epubcfi(/6/2000000006!/4/2)', [[{ index: 6 }, { index: 2000000006 }], [{ index: 4 }, { index: 2 }]]],
  ])('parses %s', (cfi, parts) => {
    expect(isCFI.test(cfi)).toBe(true);
    expect(parse(cfi)).toEqual(parts);
  });

  it.each([
    ['not one', 'hello'],
    ['empty', 'epubcfi()'],
    ['a step that is no number', 'epubcfi(/6/x!'],
    ['an unclosed assertion', 'epubcfi(/6/4[abc!/4)'],
    ['a range with one end', 'epubcfi(/6/4!/4,/1:0)'],
    ['a range with an empty end', 'epubcfi(/6/4!/4,,/1:3)'],
    ['a range with three ends', 'epubcfi(/6/4!/4,/1:0,/1:3,/1:5)'],
    ['a number past any book', `epubcfi(/6/${'9'.repeat(400)})`],
    ['far too many steps', `epubcfi(${'/2'.repeat(100_000)})`],
    ['a huge string', `epubcfi(/6/4[${'a'.repeat(200_000)}])`],
    ['text after the path', 'epubcfi(/6/4 garbage)'],
  ])('refuses %s with an error', (_, cfi) => {
    expect(() => parse(cfi)).toThrow(/invalid CFI/);
    expect(() => compare(cfi, 'epubcfi(/6/2)')).toThrow(/invalid CFI/);
    expect(() => collapse(cfi)).toThrow(/invalid CFI/);
  });

  it('finds no place, and no error, for a path deeper than the document', () => {
    const doc = xhtml('<p>one</p>');
    expect(toRange(doc, parse(`epubcfi(${'/4'.repeat(4000)}/1:0)`))).toBeNull();
  });

  it.each([
    ['spine order', 'epubcfi(/6/4!/4/2/1:0)', 'epubcfi(/6/6!/4/2/1:0)', -1],
    ['steps counted as numbers', 'epubcfi(/6/4!/4/10/1:0)', 'epubcfi(/6/4!/4/8/1:0)', 1],
    ['offsets in one text', 'epubcfi(/6/4!/4/2/1:5)', 'epubcfi(/6/4!/4/2/1:10)', -1],
    ['the same place', 'epubcfi(/6/4!/4/2/1:5)', 'epubcfi(/6/4!/4/2/1:5)', 0],
    ['a section before a place in it', 'epubcfi(/6/4)', 'epubcfi(/6/4!/4/2/1:0)', -1],
    ['an element before its text', 'epubcfi(/6/4!/4/2)', 'epubcfi(/6/4!/4/2/1:0)', -1],
    ['a run before the next element', 'epubcfi(/6/4!/4/3:7)', 'epubcfi(/6/4!/4/4)', -1],
    ['a range by its start', 'epubcfi(/6/4!/4/2,/1:5,/1:9)', 'epubcfi(/6/4!/4/2/1:6)', -1],
    ['ranges of one start by their ends', 'epubcfi(/6/4!/4/2,/1:0,/1:9)', 'epubcfi(/6/4!/4/2,/1:0,/1:5)', 1],
    ['a point at a range start before the range', 'epubcfi(/6/4!/4/2/1:0)', 'epubcfi(/6/4!/4/2,/1:0,/1:5)', -1],
    ['a range and its parent path written whole', 'epubcfi(/6/4!/4,/2/1:0,/2/1:5)', 'epubcfi(/6/4!/4/2,/1:0,/1:5)', 0],
  ])('orders %s', (_, a, b, want) => {
    expect(Math.sign(compare(a, b))).toBe(want);
    expect(Math.sign(compare(b, a))).toBe(-want || 0);
  });

  it.each([
    ['epubcfi(/6/4!/4/2,/1:0,/1:10)', 'epubcfi(/6/4!/4/2/1:0)', 'epubcfi(/6/4!/4/2/1:10)'],
    ['epubcfi(/6/4!/4/2,/3/1:0,/3/1:16)', 'epubcfi(/6/4!/4/2/3/1:0)', 'epubcfi(/6/4!/4/2/3/1:16)'],
    ['epubcfi(/6/4!/4[a^,b],/1:0[x^,y],/1:3)', 'epubcfi(/6/4!/4[a^,b]/1:0[x^,y])', 'epubcfi(/6/4!/4[a^,b]/1:3)'],
    ['epubcfi(/6/4!/4/2/1:3)', 'epubcfi(/6/4!/4/2/1:3)', 'epubcfi(/6/4!/4/2/1:3)'],
  ])('collapses %s to its ends', (cfi, start, end) => {
    expect(collapse(cfi)).toBe(start);
    expect(collapse(cfi, true)).toBe(end);
  });

  it('gives sections of books without a package the spine steps of a single spine', () => {
    expect([0, 1, 41].map(fake.fromIndex)).toEqual(['epubcfi(/6/2)', 'epubcfi(/6/4)', 'epubcfi(/6/84)']);
    for (const i of [0, 1, 41, 1_000_000_002]) expect(fake.toIndex((parse(fake.fromIndex(i)) as never[])[0])).toBe(i);
  });
});
