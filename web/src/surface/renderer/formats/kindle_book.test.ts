// @vitest-environment happy-dom
// @vitest-environment-options { "settings": { "handleDisabledFileLoadingAsSuccess": true } }
import { describe, expect, it, vi } from 'vitest';
import type { BlobURLs } from './fb2_book';
import { KindleFormatError, MAX_INDEX_ENTRIES } from './kindle_index';
import { MOBI6_STYLE, ncxContents, openKindleBook } from './kindle_book';
import { base32, concat, flowTable, headerRecord, indexRecords, serveKindle, stringOffsets, type Entry, type HeaderFields } from './kindle_test_books';
import { RangedReader } from '../source/ranged_fetch';
import { prepareSectionDocument } from '../document/section_transform';
import type { BookModel } from '../book_model';
import { TEST_BASE } from '../source/resource_server_test_support';

const enc = (s: string) => new TextEncoder().encode(s);
const PNG = new Uint8Array([0x89, 0x50, 0x4e, 0x47, 13, 10, 26, 10, 1, 2, 3]);
const FONT = concat(enc('FONT'), new Uint8Array(20));
const XHTML = 'http://www.w3.org/1999/xhtml';
const MATHML = 'http://www.w3.org/1998/Math/MathML';
const SVG = 'http://www.w3.org/2000/svg';

function urlsLog() {
  const created: Blob[] = [];
  const revoked: string[] = [];
  const urls: BlobURLs = {
    create: (blob) => (created.push(blob), `blob:test/${created.length}`),
    revoke: (url) => void revoked.push(url),
  };
  return { created, revoked, urls };
}

// A KF8 book of two parts, a style sheet flow with a font, a picture, a
// link from the first part into the second, and nested contents.
function kf8Book(change: { header?: HeaderFields; skeletons?: (e: Entry[]) => void; fragments?: (e: Entry[]) => void; ncx?: (e: Entry[]) => void; doctype?: string; title?: string; second?: string; css?: string; sheetHead?: string; moreSheets?: string[] } = {}) {
  const skel0 = `<?xml version="1.0" encoding="utf-8"?>${change.doctype ?? ''}<html xmlns="http://www.w3.org/1999/xhtml"><head>${change.title ?? ''}<link rel="stylesheet" type="text/css" href="kindle:flow:0001?mime=text/css"/></head><body aid="0"></body></html>`;
  const frag0 = `<p id="start">Caf\u00e9 <a href="kindle:pos:fid:0001:off:${base32(0, 10)}">to two</a><img src="kindle:embed:0001?mime=image/png"/></p>`;
  // the second part links the style sheet when the book's has rules of its own
  const skel1 = `<html xmlns="http://www.w3.org/1999/xhtml"><head>${change.css ? '<link rel="stylesheet" type="text/css" href="kindle:flow:0001?mime=text/css"/>' : ''}</head><body aid="1"></body></html>`;
  const frag1 = change.second ?? '<div aid="7"><p>Two</p></div><h2 id="deep">Deep</h2>';
  const css = (change.sheetHead ?? '') + '@font-face{font-family:x;src:url(kindle:embed:0002?mime=application/x-font-ttf)} p{color:red}' + (change.css ?? '');
  const bytes = [skel0, frag0, skel1, frag1].map(enc);
  const flow = concat(...bytes);
  const sheets = [css, ...(change.moreSheets ?? [])].map(enc);
  const text = concat(flow, ...sheets);
  const part0 = bytes[0].length + bytes[1].length;
  const insert0 = enc(skel0.slice(0, skel0.indexOf('</body>'))).length;
  const insert1 = part0 + enc(skel1.slice(0, skel1.indexOf('</body>'))).length;
  const skeletons: Entry[] = [
    { label: 'SKEL0000000000', tags: [[1, [1]], [6, [0, bytes[0].length]]] },
    { label: 'SKEL0000000001', tags: [[1, [1]], [6, [part0, bytes[2].length]]] },
  ];
  const fragments: Entry[] = [
    { label: String(insert0), tags: [[3, [0]], [4, [0]], [6, [0, bytes[1].length]]] },
    { label: String(insert1), tags: [[3, [1]], [4, [1]], [6, [0, bytes[3].length]]] },
  ];
  const labels = ['Start', 'Two', 'Deep'];
  const at = stringOffsets(labels);
  const ncx: Entry[] = [
    { label: '0', tags: [[3, [at[0]]], [4, [0]], [6, [0, 0]]] },
    { label: '1', tags: [[3, [at[1]]], [4, [0]], [6, [1, 0]]] },
    { label: '2', tags: [[3, [at[2]]], [4, [1]], [6, [1, enc(frag1.slice(0, frag1.indexOf('<h2'))).length]], [21, [1]]] },
  ];
  change.skeletons?.(skeletons);
  change.fragments?.(fragments);
  change.ncx?.(ncx);
  const records = [
    new Uint8Array(0),
    ...indexRecords(skeletons, { 1: 1, 6: 2 }),
    ...indexRecords(fragments, { 3: 1, 4: 1, 6: 2 }),
    ...indexRecords(ncx, { 3: 1, 4: 1, 6: 2, 21: 1 }, labels),
    flowTable([[0, flow.length], ...sheets.map((_, i): [number, number] => [flow.length + sheets.slice(0, i).reduce((n, b) => n + b.length, 0), flow.length + sheets.slice(0, i + 1).reduce((n, b) => n + b.length, 0)])]),
    PNG,
    FONT,
  ];
  records[0] = headerRecord({
    version: 8,
    textLength: text.length,
    firstResource: 9,
    skeleton: 1,
    fragment: 3,
    ncx: 5,
    fdst: 8,
    fdstCount: 1 + sheets.length,
    exth: [
      [100, 'Ann Author'],
      [503, 'Kindle Title'],
      [524, 'en'],
      [527, 'rtl'],
      [201, 0],
    ],
    ...change.header,
  });
  return { records, text };
}

async function open(book: { records: Uint8Array[]; text: Uint8Array }, large = true, firstResource = 9) {
  const { server, source } = serveKindle(book.records, book.text, firstResource, large);
  const log = urlsLog();
  return { ...log, server, book: await openKindleBook(source, new RangedReader(server.fetch), log.urls) };
}

const loaded = async (o: Awaited<ReturnType<typeof open>>, index: number) => {
  const url = await o.book.sections[index].load();
  return o.created[Number(url.slice('blob:test/'.length)) - 1];
};

describe('a KF8 book', () => {
  it('puts each skeleton together with its fragments and points its links at addresses and places', async () => {
    const o = await open(kf8Book());
    expect(o.book.sections.map((s) => s.id)).toEqual(['0', '1']);
    const first = await loaded(o, 0);
    expect(first.type).toBe('application/xhtml+xml');
    const doc = new DOMParser().parseFromString(await first.text(), 'application/xml');
    expect(doc.querySelector('p#start')?.textContent).toBe('Café to two');
    expect(doc.querySelector('img')?.getAttribute('src')).toBe(`${TEST_BASE}res0`);
    // Its own style sheets set its blockquotes.
    expect(doc.querySelector('style')).toBeNull();
    expect(doc.querySelector('a')?.getAttribute('href')).toBe('1#aid-7');
    // The style sheet is its flow, with the font pointed at its resource.
    const sheet = o.created.find((b) => b.type === 'text/css')!;
    expect(await sheet.text()).toBe(`@font-face{font-family:x;src:url(${TEST_BASE}res1)} p{color:red}`);
    expect(doc.querySelector('link')?.getAttribute('href')).toBe(`blob:test/${o.created.indexOf(sheet) + 1}`);
    const second = new DOMParser().parseFromString(await (await loaded(o, 1)).text(), 'application/xml');
    expect(second.body.innerHTML).toContain('<div aid="7"><p>Two</p></div><h2 id="deep">Deep</h2>');
  });

  // A picture record of 20,000 by 20,000 pixels (a few kilobytes) would take
  // the web process past 2 GB decoded: it is shown missing, judged from its
  // header, and the font beside it is served as before.
  it('shows a picture too large to draw as missing', async () => {
    const be32 = (n: number) => [(n >>> 24) & 255, (n >>> 16) & 255, (n >>> 8) & 255, n & 255];
    const book = kf8Book();
    book.records[9] = new Uint8Array([0x89, 0x50, 0x4e, 0x47, 13, 10, 26, 10, ...be32(13), 0x49, 0x48, 0x44, 0x52, ...be32(20000), ...be32(20000), 8, 6, 0, 0, 0]);
    const o = await open(book);
    const doc = new DOMParser().parseFromString(await (await loaded(o, 0)).text(), 'application/xml');
    expect(doc.querySelector('img')?.getAttribute('src')).toBe('data:,');
    expect(await o.created.find((b) => b.type === 'text/css')!.text()).toContain(`url(${TEST_BASE}res1)`);
  });

  it('declares empty the entities of a part that would expand without bound before anything parses it', async () => {
    const laughs = '<!ENTITY a "lol">' + 'bcdefghij'.split('').map((c, i) => `<!ENTITY ${c} "${`&${'abcdefghij'[i]};`.repeat(10)}">`).join('');
    const o = await open(kf8Book({ doctype: `<!DOCTYPE html [${laughs}]>`, title: '<title>&j;</title>' }));
    const parsed = vi.spyOn(DOMParser.prototype, 'parseFromString');
    try {
      expect(await (await loaded(o, 0)).text()).toContain('Caf\u00e9');
      expect(parsed).toHaveBeenCalled();
      for (const [markup] of parsed.mock.calls) expect(markup).not.toContain('&a;');
    } finally {
      parsed.mockRestore();
    }
  });

  it.each([
    [
      'a formula',
      '<p>Area <math display="block"><semantics><mrow><msup><mi>r</mi><mn>2</mn></msup></mrow><annotation encoding="application/x-tex">r^2</annotation></semantics></math></p>',
      [['math', MATHML], ['msup', MATHML], ['mi', MATHML], ['annotation', MATHML]],
      ['math', 'display', 'block'],
    ],
    [
      'an SVG picture with XHTML in its foreign object',
      '<svg viewBox="0 0 10 10"><circle r="4"/><foreignObject width="10" height="10"><p>Label</p></foreignObject></svg>',
      [['svg', SVG], ['circle', SVG], ['foreignObject', SVG], ['p', XHTML]],
      ['svg', 'viewBox', '0 0 10 10'],
    ],
    [
      'a formula and a picture that name their namespaces',
      `<math xmlns="${MATHML}"><mi>x</mi></math><svg xmlns="${SVG}"><rect width="1" height="1"/></svg>`,
      [['math', MATHML], ['mi', MATHML], ['svg', SVG], ['rect', SVG]],
      ['rect', 'width', '1'],
    ],
  ])('shows %s written without its namespace as such', async (_, second, expected, [owner, attribute, value]) => {
    const o = await open(kf8Book({ second }));
    const blob = await loaded(o, 1);
    expect(blob.type).toBe('application/xhtml+xml');
    for (const doc of [new DOMParser().parseFromString(await blob.text(), 'application/xhtml+xml'), await o.book.sections[1].createDocument()]) {
      for (const [name, ns] of expected) expect([name, doc.getElementsByTagName(name)[0]?.namespaceURI]).toEqual([name, ns]);
      expect(doc.getElementsByTagName(owner)[0].getAttribute(attribute)).toBe(value);
    }
  });

  it('hands its documents and style sheets to the transform before they are shown', async () => {
    const o = await open(kf8Book());
    const seen: string[] = [];
    o.book.transformTarget.addEventListener('data', (e) => {
      const detail = (e as CustomEvent).detail;
      seen.push(`${detail.name} ${detail.type}`);
      detail.data = Promise.resolve(detail.data).then((t: string) => t.replace('Two', 'Zwei').replace('color:red', 'color:blue'));
    });
    expect(await (await loaded(o, 1)).text()).toContain('<p>Zwei</p>');
    await o.book.sections[0].load();
    expect(await o.created.find((b) => b.type === 'text/css')!.text()).toContain('p{color:blue}');
    // (the sheet a document links is made once the document is)
    expect(seen).toEqual(['1 application/xhtml+xml', '0 application/xhtml+xml', 'flow1.css text/css']);
    // The document given for searching and notes is the book's own.
    expect((await o.book.sections[1].createDocument()).body.textContent).toContain('Two');
  });

  // The surface's transform, as it prepares each document and sheet.
  const prepared = (book: BookModel) =>
    book.transformTarget!.addEventListener('data', (e) => {
      const detail = (e as CustomEvent).detail;
      const options = { allowScripts: false, name: detail.name, loadText: book.entryText, boundsSelectors: () => (detail.withoutCostlySelectors = true), withoutCostlySelectors: detail.withoutCostlySelectors === true };
      detail.data = Promise.resolve(detail.data).then((data) => prepareSectionDocument(detail.type, data, options));
    });
  const sheetOf = async (o: Awaited<ReturnType<typeof open>>, index: number) => {
    const doc = new DOMParser().parseFromString(await (await loaded(o, index)).text(), 'application/xml');
    const href = doc.querySelector('link')!.getAttribute('href')!;
    return o.created[Number(href.slice('blob:test/'.length)) - 1].text();
  };
  const imported = (o: Awaited<ReturnType<typeof open>>, css: string) => o.created[Number(/@import url\(blob:test\/(\d+)\)/.exec(css)![1]) - 1].text();

  // A part whose long run of siblings would make the engine match a sheet's
  // costly selectors over it for seconds is shown under its linked sheet
  // and the sheet that imports, without them; a short part keeps them.
  it('shows a long run of siblings without the costly selectors of the sheets it links and they import', async () => {
    const o = await open(
      kf8Book({
        sheetHead: '@import url(kindle:flow:0002?mime=text/css);',
        css: ' h1 ~ p, h2{color:green}',
        moreSheets: ['p:nth-last-child(2){color:blue} em{color:red}'],
        second: `<div>${'<p>a</p>\n'.repeat(20000)}</div>`,
      }),
    );
    prepared(o.book);
    const long = await sheetOf(o, 1);
    expect(long).toContain(' h2{color:green}');
    expect(long).not.toContain('~');
    expect(await imported(o, long)).toBe(' em{color:red}');
    const short = await sheetOf(o, 0);
    expect(short).toContain('h1 ~ p, h2{color:green}');
    expect(await imported(o, short)).toBe('p:nth-last-child(2){color:blue} em{color:red}');
  });

  // A sheet made waits for the sheets it imports, each made once for the
  // book: a sheet that imported itself, or one that imported it, waited for
  // itself for ever, and the part linking it never loaded.
  it.each([
    ['imports itself', '@import url(kindle:flow:0001?mime=text/css);', []],
    ['and another import each other', '@import url(kindle:flow:0002?mime=text/css);', ['@import url(kindle:flow:0001?mime=text/css); em{color:red}']],
    ['imports one of three that import each other in a ring', '@import url(kindle:flow:0002?mime=text/css);', ['@import url(kindle:flow:0003?mime=text/css);', '@import url(kindle:flow:0001?mime=text/css);']],
  ])('loads a part whose sheet %s, the import back left out', async (_, sheetHead, moreSheets) => {
    const links = moreSheets.map((_, i) => `<link rel="stylesheet" type="text/css" href="kindle:flow:000${i + 2}?mime=text/css"/>`).join('');
    for (const transform of [false, true]) {
      const o = await open(kf8Book({ sheetHead, moreSheets, title: links }));
      if (transform) prepared(o.book);
      const doc = new DOMParser().parseFromString(await (await loaded(o, 0)).text(), 'application/xml');
      const hrefs = Array.from(doc.querySelectorAll('link'), (link) => link.getAttribute('href')!);
      expect(hrefs).toHaveLength(1 + moreSheets.length);
      for (const href of hrefs) expect(href).toMatch(/^blob:test\/\d+$/);
      const texts = await Promise.all(hrefs.map((href) => o.created[Number(href.slice('blob:test/'.length)) - 1].text()));
      expect(texts.join(' ')).toContain('p{color:red}');
    }
  });

  it('gives nested contents and resolves places by anchor and by text position', async () => {
    const o = await open(kf8Book());
    expect(o.book.toc).toEqual([
      { label: 'Start', href: '0#start' },
      { label: 'Two', href: '1#aid-7', subitems: [{ label: 'Deep', href: '1#deep' }] },
    ]);
    const doc = await o.book.sections[1].createDocument();
    for (const href of ['1#aid-7', `kindle:pos:fid:0001:off:${base32(0, 10)}`]) {
      const place = o.book.resolveHref(href)!;
      expect(place.index).toBe(1);
      expect((place.anchor(doc) as Element).getAttribute('aid')).toBe('7');
    }
    expect(o.book.resolveHref('9#x')).toBeNull();
    expect(o.book.splitTOCHref('1#deep')).toEqual(['1', 'deep']);
    expect(o.book.getTOCFragment(doc, 'deep')?.textContent).toBe('Deep');
    expect(o.book.isExternal('https://example.org/')).toBe(true);
    expect(o.book.isExternal('1#deep')).toBe(false);
  });

  it('reads its metadata, direction and cover from the header', async () => {
    const o = await open(kf8Book());
    expect(o.book.metadata).toMatchObject({ title: 'Kindle Title', author: ['Ann Author'], language: 'en' });
    expect(o.book.dir).toBe('rtl');
    const cover = (await o.book.getCover())!;
    expect(cover.type).toBe('image/png');
    expect(new Uint8Array(await cover.arrayBuffer())).toEqual(PNG);
  });

  it.each<[string, HeaderFields['exth'], unknown]>([
    ['pages of its own size', [[122, 'true'], [307, '800x1200']], { layout: 'pre-paginated', viewport: { width: 800, height: 1200 } }],
    ['pages of no given size', [[122, 'true']], { layout: 'pre-paginated' }],
    ['no fixed pages', [[122, 'false']], undefined],
  ])('lays out a book that declares %s', async (_, exth, rendition) => {
    const o = await open(kf8Book({ header: { exth } }));
    expect(o.book.rendition).toEqual(rendition);
  });

  it('fetches a font as a blob when large addresses are not allowed, and lets the blobs go on destroy', async () => {
    const o = await open(kf8Book(), false);
    await o.book.sections[0].load();
    const sheet = o.created.find((b) => b.type === 'text/css')!;
    const font = o.created.findIndex((b) => b.type === 'application/octet-stream' || b.type.startsWith('font/'));
    expect(font).toBeGreaterThanOrEqual(0);
    expect(await sheet.text()).toContain(`url(blob:test/${font + 1})`);
    o.book.destroy();
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(o.revoked.sort()).toEqual(o.created.map((_, i) => `blob:test/${i + 1}`).sort());
  });
});

// A MOBI 6 book in windows-1252: a guide naming its contents page, filepos
// links and a picture; `contentsTail` is written after the contents' link.
function mobi6Book(withNCX = false, contentsTail = '') {
  const pad = (n: number) => String(n).padStart(10, '0');
  let html =
    '<html><head><guide><reference type="toc" title="Contents" filepos=TOC_______ /></guide></head><body>' +
    '<p width="18pt" height="0pt">Caf\u00e9 <a filepos=TWO_______>see two</a></p><img recindex="00001">' +
    '<mbp:pagebreak/><p>Contents</p><p><a filepos=TWO_______>Chapter Two</a></p>' +
    contentsTail +
    '<mbp:pagebreak/><h3>Chapter Two</h3><p>Body</p><mbp:pagebreak/></body></html>';
  const toc = html.indexOf('<p>Contents');
  const two = html.indexOf('<h3>');
  // The placeholders are as wide as the positions that replace them.
  html = html.replace('TOC_______', pad(toc)).replace(/TWO_______/g, pad(two));
  const text = new Uint8Array(Array.from(html, (c) => c.charCodeAt(0)));
  const labels = ['Two'];
  const ncx = withNCX ? indexRecords([{ label: '0', tags: [[1, [two]], [3, [0]], [4, [0]]] }], { 1: 1, 3: 1, 4: 1 }, labels) : [];
  const records = [new Uint8Array(0), ...ncx, PNG];
  records[0] = headerRecord({ version: 6, encoding: 1252, textLength: text.length, firstResource: records.length - 1, ncx: withNCX ? 1 : undefined, fullName: 'Six' });
  return { records, text, two, firstResource: records.length - 1 };
}

// A part of one word of `n` elements, or of `n` empty paragraphs.
const oneWord = (n: number, tag = 'i') => `<p>${`<${tag}>a</${tag}>`.repeat(n)}</p>`;
const emptyParagraphs = (n: number) => '<p></p>'.repeat(n);
const crowdedReport = async (blob: Blob) =>
  new DOMParser().parseFromString(await blob.text(), 'application/xhtml+xml').querySelector('.bq-section-error-report')?.textContent ?? null;

describe('a Kindle part of more than can be laid out', () => {
  it.each([
    ['a word of more elements than a word may run over', { second: oneWord(10_001) }, /a word of its text runs over 10,00\d elements/],
    ['a word of blocks its style sheet lays out inline', { second: oneWord(10_001, 'div'), css: ' div{display:inline}' }, /a word of its text runs over 10,00\d elements/],
    ['more elements than a part may hold', { second: emptyParagraphs(500_001) }, /more than the 500,000 elements a part may hold/],
    ['an element of more attributes than it may hold', { second: `<p${' a'.repeat(1_001)}>x</p>` }, /an element holds 1,001 attributes/],
    ['a word of blocks', { second: oneWord(10_001, 'div') }, null],
  ])('is shown as the page that reports it, before anything parses it: %s', async (_, change, report) => {
    const o = await open(kf8Book(change));
    const parsed = vi.spyOn(DOMParser.prototype, 'parseFromString');
    let second: Blob;
    try {
      second = await loaded(o, 1);
      if (report) expect(parsed).not.toHaveBeenCalled();
    } finally {
      parsed.mockRestore();
    }
    expect(await crowdedReport(second)).toEqual(report ? expect.stringMatching(report) : null);
    expect(await crowdedReport(await loaded(o, 0))).toBeNull();
  });
});

describe('a MOBI 6 book', () => {
  it('is cut at its page breaks with anchors where its links point', async () => {
    const b = mobi6Book();
    const o = await open(b, true, b.firstResource);
    expect(o.book.sections.length).toBe(3);
    expect(o.book.metadata.title).toBe('Six');
    const first = await loaded(o, 0);
    expect(first.type).toBe('text/html');
    const doc = new DOMParser().parseFromString(await first.text(), 'text/html');
    const p = doc.querySelector('p')!;
    expect(p.textContent).toBe('Café see two');
    expect(doc.querySelector('a')?.getAttribute('href')).toBe(`2#filepos${b.two}`);
    expect(doc.querySelector('img')?.getAttribute('src')).toBe(`${TEST_BASE}res0`);
    // Its blockquotes indent at the start edge only, as a Kindle sets them.
    expect(doc.head.querySelector('style')?.textContent).toBe(MOBI6_STYLE);
    const third = await o.book.sections[2].createDocument();
    const place = o.book.resolveHref(`2#filepos${b.two}`)!;
    expect((place.anchor(third) as Element).nextElementSibling?.textContent).toBe('Chapter Two');
  });

  // Counted in the markup handed to HTML's parser, which makes a break of
  // each "<br>" and of each "</br>" as well.
  it.each([
    ['a break closed as XML writes it', 'a<br></br>b', 1],
    ['a closed break with attributes, in capitals', 'a<BR clear="all" ></BR >b', 1],
    ['a break closed twice over', 'a<br/></br>b', 1],
    ['two closed breaks', 'a<br></br><br></br>b', 2],
    ['a break', 'a<br>b', 1],
    ['a closing tag alone', 'a</br>b', 1],
    ['a break and a closing tag apart', 'a<br>b</br>c', 2],
  ])('gives %s the breaks a Kindle shows', async (_, markup, breaks) => {
    const b = mobi6Book(false, `<p id="lines">${markup}</p>`);
    const o = await open(b, true, b.firstResource);
    const parsed = vi.spyOn(DOMParser.prototype, 'parseFromString');
    try {
      await loaded(o, 1);
      const html = parsed.mock.calls.find(([, type]) => type === 'text/html')?.[0] ?? '';
      const lines = /<p id="lines">(.*?)<\/p>/s.exec(html)?.[1] ?? '';
      expect(lines.match(/<\/?br\b/gi)?.length ?? 0).toBe(breaks);
    } finally {
      parsed.mockRestore();
    }
  });

  it.each([
    ['the guide names', false],
    ['the NCX index gives', true],
  ])('takes its contents from what %s', async (_, withNCX) => {
    const b = mobi6Book(withNCX);
    const o = await open(b, true, b.firstResource);
    expect(o.book.toc).toEqual([{ label: withNCX ? 'Two' : 'Chapter Two', href: `2#filepos${b.two}` }]);
  });

  it.each([
    ['a word of more elements than a word may run over', oneWord(131_072), /a word of its text runs over 131,07\d elements/],
    ['a million empty paragraphs', emptyParagraphs(1_000_000), /more than the 500,000 elements a part may hold/],
  ])('shows a part of %s as the page that reports it, before anything parses it', async (_, crowd, report) => {
    const b = mobi6Book(false, crowd);
    const o = await open(b, true, b.firstResource);
    const parsed = vi.spyOn(DOMParser.prototype, 'parseFromString');
    try {
      const page = await loaded(o, 1);
      expect(page.type).toBe('application/xhtml+xml');
      expect(parsed).not.toHaveBeenCalled();
      expect(await crowdedReport(page)).toMatch(report);
    } finally {
      parsed.mockRestore();
    }
    expect(await crowdedReport(await loaded(o, 2))).toBeNull();
  });

  // Links that open and never close, or a position of endless digits, after
  // the contents' link: each start was read to the end of the page again,
  // which took minutes over a page of a megabyte, the reader's window held
  // meanwhile. The contents are the link that closes.
  it.each([
    ['links that never close', '<p><a filepos=0000000001>'.repeat(12000)],
    ['a position of endless digits', `<p><a filepos=${'7'.repeat(150000)}`],
    ['a link tag that never ends', `<p><a ${'x '.repeat(200000)}`],
  ])('takes its contents past %s', async (_, tail) => {
    const b = mobi6Book(false, tail);
    const o = await open(b, true, b.firstResource);
    expect(o.book.toc).toEqual([{ label: 'Chapter Two', href: `2#filepos${b.two}` }]);
  });
});

describe('a hostile Kindle book', () => {
  it.each<[string, Parameters<typeof kf8Book>[0]]>([
    ['a skeleton past the end of the text', { skeletons: (e) => (e[1].tags[1] = [6, [0, 1e6]]) }],
    ['a skeleton with more fragments than the table holds', { skeletons: (e) => (e[1].tags[0] = [1, [5]]) }],
    ['a fragment past the end of the text', { fragments: (e) => (e[1].tags[2] = [6, [0, 1e6]]) }],
    ['a fragment inserted before its skeleton', { fragments: (e) => (e[1].label = '1') }],
    ['a fragment position that is no number', { fragments: (e) => (e[0].label = 'x1') }],
    ['an index table past the last record', { header: { ncx: 400 } }],
  ])('fails to open with %s', async (_, change) => {
    await expect(open(kf8Book(change))).rejects.toBeInstanceOf(KindleFormatError);
  });

  it('leaves out contents entries whose parents go round in a circle', async () => {
    const o = await open(
      kf8Book({
        ncx: (e) => {
          e[0].tags.push([21, [1]]);
          e[1].tags.push([21, [0]]);
          e[2].tags[3] = [21, [2]];
        },
      }),
    );
    expect(o.book.toc).toEqual([{ label: 'Deep', href: '1#deep' }]);
  });

  it('keeps the contents of a chain of thousands of nested entries shallow', () => {
    const entries = Array.from({ length: 5000 }, (_, i) => ({ label: String(i), tags: new Map(i ? [[21, [i - 1]]] : []) }));
    let depth = 0;
    for (let items = ncxContents({ entries, cncx: new Map() }, (e) => e.label); items?.length; items = items[0].subitems ?? []) depth++;
    expect(depth).toBe(33);
  });

  it('lists every one of the largest index of entries under one parent', () => {
    // The most entries an index may hold, all but the first under it.
    const entries = Array.from({ length: MAX_INDEX_ENTRIES }, (_, i) => ({ label: String(i), tags: new Map(i ? [[21, [0]]] : []) }));
    const [top, ...others] = ncxContents({ entries, cncx: new Map() }, (e) => e.label);
    expect(others).toEqual([]);
    expect(top.href).toBe('0');
    expect(top.subitems?.length).toBe(MAX_INDEX_ENTRIES - 1);
    expect(top.subitems?.at(-1)).toEqual({ label: '', href: String(MAX_INDEX_ENTRIES - 1) });
  });

  it('fails or opens, never otherwise, with any bytes of its records or text changed', async () => {
    let seed = 7;
    const random = () => ((seed = (seed * 1103515245 + 12345) % 2147483648) / 2147483648);
    const outcomes = { opened: 0, refused: 0 };
    for (let round = 0; round < 150; round++) {
      const book = kf8Book();
      const targets = [...book.records.slice(0, 9), book.text];
      for (let k = 0; k < 1 + Math.floor(random() * 6); k++) {
        const target = targets[Math.floor(random() * targets.length)];
        if (target.length) target[Math.floor(random() * target.length)] = Math.floor(random() * 256);
      }
      try {
        const o = await open(book);
        for (const section of o.book.sections) await section.load().catch((error) => expect(error).toBeInstanceOf(Error));
        outcomes.opened++;
      } catch (error) {
        expect(error).toBeInstanceOf(Error);
        outcomes.refused++;
      }
    }
    expect(outcomes.opened + outcomes.refused).toBe(150);
    expect(outcomes.opened).toBeGreaterThan(0);
  });
});
