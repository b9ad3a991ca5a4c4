// @vitest-environment happy-dom
import { describe, expect, it, vi } from 'vitest';
import { openEPUB, type EPUBBook } from './epub_book';
import { MAX_NAV_DEPTH, MAX_NAV_ENTRIES } from './epub_nav';
import { MAX_SPINE_ITEMS } from './epub_package';
import { HELD_BODY_CHARS, MAX_REFERENCES, MAX_RESOURCE_DEPTH, type BlobURLs, type ResourceLoader, type TransformDetail } from './epub_resources';
import { prepareSectionDocument } from '../document/section_transform';
import { adoptHeldBody, HELD_BODY_ATTRIBUTE } from '../document/held_bodies';
import { openNative } from './open_book';
import { TestServer } from '../source/resource_server_test_support';

// A book's files in memory; `sizes` overrides the size an entry claims.
class MemoryBook implements ResourceLoader {
  readonly reads: string[] = [];
  constructor(
    readonly files: Record<string, string>,
    readonly sizes: Record<string, number> = {},
  ) {}
  loadText = async (name: string) => {
    this.reads.push(name);
    return this.files[name] ?? null;
  };
  loadBlob = async (name: string, type?: string) => {
    this.reads.push(name);
    return name in this.files ? new Blob([this.files[name]!], { type: type ?? '' }) : null;
  };
  getSize = (name: string) => this.sizes[name] ?? new TextEncoder().encode(this.files[name] ?? '').length;
}

// blob: addresses that hold their blobs, so that a test reads what was made
// and sees what is let go.
class TestURLs implements BlobURLs {
  readonly live = new Map<string, Blob>();
  private n = 0;
  create = (blob: Blob) => {
    const url = `blob:test/${this.n++}`;
    this.live.set(url, blob);
    return url;
  };
  revoke = (url: string) => {
    this.live.delete(url);
  };
  text = (url: string) => this.live.get(url.split('#')[0]!)!.text();
}

const CONTAINER = `<?xml version="1.0"?><container version="1.0" xmlns="urn:oasis:names:tc:opendocument:xmlns:container"><rootfiles><rootfile full-path="OEBPS/content.opf" media-type="application/oebps-package+xml"/></rootfiles></container>`;

const opf = (metadata: string, manifest: string, spine: string, extra = '', spineAttributes = '') =>
  `<?xml version="1.0"?><package xmlns="http://www.idpf.org/2007/opf" version="3.0" unique-identifier="uid"><metadata xmlns:dc="http://purl.org/dc/elements/1.1/">${metadata}</metadata><manifest>${manifest}</manifest><spine${spineAttributes}>${spine}</spine>${extra}</package>`;

const xhtml = (body: string, head = '') => `<?xml version="1.0"?><html xmlns="http://www.w3.org/1999/xhtml" xmlns:epub="http://www.idpf.org/2007/ops"><head><title>t</title>${head}</head><body>${body}</body></html>`;

const files = (pkg: string, rest: Record<string, string>) => ({ 'META-INF/container.xml': CONTAINER, 'OEBPS/content.opf': pkg, ...rest });

const labels = (items: Array<{ label: string; subitems?: unknown[] }>): unknown[] => items.map((i) => (i.subitems ? [i.label, labels(i.subitems as never)] : i.label));

describe('openEPUB', () => {
  const metadata =
    '<dc:identifier id="other">isbn:1</dc:identifier><dc:identifier id="uid">urn:uuid:42</dc:identifier>' +
    '<dc:title id="sub">The Sub</dc:title><meta refines="#sub" property="title-type">subtitle</meta>' +
    '<dc:title id="main">The Main</dc:title><meta refines="#main" property="title-type">main</meta>' +
    '<dc:creator id="c1">Ann Author</dc:creator><meta refines="#c1" property="file-as">Author, Ann</meta><meta refines="#c1" property="role" scheme="marc:relators">aut</meta>' +
    '<dc:language>he</dc:language><dc:language>en</dc:language>' +
    '<meta property="rendition:layout">pre-paginated</meta><meta property="rendition:spread">none</meta><meta property="rendition:flow">scrolled-doc</meta>' +
    '<meta property="rendition:viewport">width=600, height=800</meta>' +
    '<meta property="media:active-class">-epub-media-overlay-active</meta><meta property="media:duration">0:10:00</meta><meta property="media:duration" refines="#s1">0:04:00</meta>' +
    '<meta property="belongs-to-collection" id="col">Trees</meta><meta refines="#col" property="group-position">2</meta>';
  const manifest =
    '<item id="nav" href="nav.xhtml" media-type="application/xhtml+xml" properties="nav"/>' +
    '<item id="c1x" href="text/ch%201.xhtml" media-type="application/xhtml+xml" media-overlay="s1"/>' +
    '<item id="c2" href="text/ch2.xhtml" media-type="application/xhtml+xml"/>' +
    '<item id="s1" href="ch1.smil" media-type="application/smil+xml"/>' +
    '<item id="cov" href="img/cover.png" media-type="image/png" properties="cover-image"/>';
  const nav = xhtml(
    '<nav epub:type="toc"><ol><li><a href="text/ch%201.xhtml">One</a><ol><li><a href="text/ch2.xhtml#s2"><img src="x.png" alt="Two by alt"/></a></li></ol></li><li><span>Part</span></li></ol></nav>' +
      '<nav epub:type="page-list"><ol><li><a href="text/ch2.xhtml#p7">7</a></li></ol></nav>' +
      '<nav epub:type="landmarks"><ol><li><a epub:type="bodymatter" href="text/ch2.xhtml">Start</a></li></ol></nav>',
  );
  const spine = '<itemref idref="nav" linear="no"/><itemref idref="gone"/><itemref idref="c1x" properties="rendition:page-spread-right"/><itemref idref="c2" id="r2"/>';

  it('reads a book of the current format: sections, metadata, rendition, contents and places', async () => {
    const book = await openEPUB(
      new MemoryBook(files(opf(metadata, manifest, spine, '', ' page-progression-direction="rtl"'), { 'OEBPS/nav.xhtml': nav, 'OEBPS/text/ch 1.xhtml': xhtml('<p>one</p>'), 'OEBPS/text/ch2.xhtml': xhtml('<p>x</p><h2 id="s2">Two</h2>') })),
      new TestURLs(),
    );
    expect(book.sections.map((s) => [s.id, s.linear, s.cfi, s.pageSpread ?? null, s.mediaOverlay?.href ?? null])).toEqual([
      ['OEBPS/nav.xhtml', 'no', 'epubcfi(/6/2)', null, null],
      ['OEBPS/text/ch 1.xhtml', null, 'epubcfi(/6/6)', 'right', 'OEBPS/ch1.smil'],
      ['OEBPS/text/ch2.xhtml', null, 'epubcfi(/6/8[r2])', null, null],
    ]);
    expect(book.sections[1]!.mediaOverlay?.duration).toBe('0:04:00');
    expect(book.sections[1]!.size).toBe(new TextEncoder().encode(xhtml('<p>one</p>')).length);
    const m = book.metadata;
    expect([m.title, m.subtitle, m.identifier, m.language, m.author, m.belongsTo]).toEqual([
      'The Main',
      'The Sub',
      'urn:uuid:42',
      ['he', 'en'],
      [{ name: 'Ann Author', sortAs: 'Author, Ann', role: ['aut'] }],
      [{ name: 'Trees', position: '2' }],
    ]);
    expect(book.rendition).toEqual({ layout: 'pre-paginated', spread: 'none', flow: 'scrolled-doc', viewport: 'width=600, height=800' });
    expect(book.media).toEqual({ activeClass: '-epub-media-overlay-active', duration: '0:10:00' });
    expect(book.dir).toBe('rtl');
    expect(labels(book.toc)).toEqual([['One', ['Two by alt']], 'Part']);
    expect([book.toc[0]!.href, book.toc[0]!.subitems![0]!.href, book.toc[1]!.href]).toEqual(['OEBPS/text/ch 1.xhtml', 'OEBPS/text/ch2.xhtml#s2', undefined]);
    expect(book.pageList).toEqual([{ label: '7', href: 'OEBPS/text/ch2.xhtml#p7' }]);
    expect(book.landmarks).toEqual([{ label: 'Start', type: ['bodymatter'], href: 'OEBPS/text/ch2.xhtml' }]);
    expect(book.resources.cover?.href).toBe('OEBPS/img/cover.png');
    expect(book.resources.navPath).toBe('OEBPS/nav.xhtml');

    const doc = await book.sections[2]!.createDocument();
    const byHref = book.resolveHref('OEBPS/text/ch2.xhtml#s2')!;
    expect([byHref.index, (byHref.anchor(doc) as Element).localName]).toEqual([2, 'h2']);
    expect(book.resolveHref('OEBPS/text/ch%201.xhtml')?.index).toBe(1);
    expect(book.resolveHref('OEBPS/nowhere.xhtml')).toBeNull();
    expect(book.sections[1]!.resolveHref('../text/ch2.xhtml#s2')).toBe('OEBPS/text/ch2.xhtml#s2');
    expect(book.splitTOCHref('OEBPS/text/ch%201.xhtml#a')).toEqual(['OEBPS/text/ch 1.xhtml', 'a']);
    const byCFI = book.resolveCFI('epubcfi(/6/8!/4/4/1:1)')!;
    const range = byCFI.anchor(doc) as Range;
    expect([byCFI.index, range.startContainer.nodeValue, range.startOffset]).toEqual([2, 'Two', 1]);
    expect(book.resolveCFI('epubcfi(/6/4)')).toBeNull();
    expect(book.resolveCFI('epubcfi(/6/6)')?.index).toBe(1);
    expect([book.isExternal('https://x.org/'), book.isExternal('mailto:a@b'), book.isExternal('text/ch2.xhtml'), book.isExternal('epubcfi(/6/4!/2)')]).toEqual([true, true, false, false]);
  });

  it('reads a book of the older format: its NCX, guide, roles and cover', async () => {
    const old =
      `<?xml version="1.0"?><package xmlns="http://www.idpf.org/2007/opf" xmlns:opf="http://www.idpf.org/2007/opf" version="2.0" unique-identifier="uid"><metadata xmlns:dc="http://purl.org/dc/elements/1.1/">` +
      '<dc:title>Old</dc:title><dc:creator opf:role="aut" opf:file-as="Writer, W">W Writer</dc:creator><dc:identifier id="uid">x-1</dc:identifier><meta name="cover" content="pic"/><meta name="calibre:series" content="S"/><meta name="calibre:series_index" content="3"/></metadata>' +
      '<manifest><item id="ncx" href="toc.ncx" media-type="application/x-dtbncx+xml"/><item id="a" href="a.html" media-type="application/xhtml+xml"/><item id="pic" href="p.jpg" media-type="image/jpeg"/></manifest>' +
      '<spine toc="ncx"><itemref idref="a"/></spine><guide><reference type="text" title="Begin" href="a.html#go"/></guide></package>';
    const ncx =
      '<?xml version="1.0"?><ncx xmlns="http://www.daisy.org/z3986/2005/ncx/"><navMap><navPoint id="n1"><navLabel><text> First </text></navLabel><content src="a.html#one"/>' +
      '<navPoint id="n2"><navLabel><text>Inner</text></navLabel><content src="a.html#two"/></navPoint></navPoint></navMap><pageList><pageTarget type="normal"><navLabel><text>ii</text></navLabel><content src="a.html#p2"/></pageTarget></pageList></ncx>';
    const book = await openEPUB(new MemoryBook(files(old, { 'OEBPS/toc.ncx': ncx, 'OEBPS/a.html': xhtml('<p id="one">1</p>'), 'OEBPS/p.jpg': 'JPG' })), new TestURLs());
    expect(labels(book.toc)).toEqual([['First', ['Inner']]]);
    expect(book.toc[0]!.subitems![0]!.href).toBe('OEBPS/a.html#two');
    expect(book.pageList).toEqual([{ label: 'ii', href: 'OEBPS/a.html#p2' }]);
    expect(book.landmarks).toEqual([{ label: 'Begin', type: ['bodymatter'], href: 'OEBPS/a.html#go' }]);
    expect(book.metadata.author).toEqual([{ name: 'W Writer', sortAs: 'Writer, W', role: ['aut'] }]);
    expect(book.metadata.belongsTo).toEqual([{ name: 'S', type: 'series', position: '3' }]);
    expect(book.resources.cover?.href).toBe('OEBPS/p.jpg');
    expect(book.dir).toBeUndefined();
    expect(await (await book.getCover())?.text()).toBe('JPG');
  });

  it.each([
    ['no container', {}],
    ['a container naming no package', { 'META-INF/container.xml': CONTAINER.replace('full-path="OEBPS/content.opf" ', '') }],
    ['a package that is missing', { 'META-INF/container.xml': CONTAINER }],
    ['a package that is not one', { 'META-INF/container.xml': CONTAINER, 'OEBPS/content.opf': '<?xml version="1.0"?><html/>' }],
  ])('refuses a book with %s', async (_, book) => {
    await expect(openEPUB(new MemoryBook(book))).rejects.toThrow(/package/);
  });
});

describe('loading sections', () => {
  const manifest =
    '<item id="a" href="a.xhtml" media-type="application/xhtml+xml"/><item id="b" href="sub/b.xhtml" media-type="application/xhtml+xml"/>' +
    '<item id="css" href="style/main.css" media-type="text/css"/><item id="more" href="style/more.css" media-type="text/css"/>' +
    '<item id="png" href="img/p.png" media-type="image/png"/><item id="font" href="f/x.woff2" media-type="font/woff2"/><item id="pic" href="pic.png" media-type="image/png"/>';
  const sheet = '@import "more.css"; p { background: url(../img/p.png) } @font-face { font-family: X; src: url("../f/x.woff2") }';
  const book = () => {
    const urls = new TestURLs();
    const loader = new MemoryBook(
      files(opf('<dc:title>L</dc:title>', manifest, '<itemref idref="a"/><itemref idref="b"/><itemref idref="pic"/>'), {
        'OEBPS/a.xhtml': xhtml('<p style="background: url(img/p.png)">a</p><img src="img/p.png#x" srcset="img/p.png 2x, missing.png 3x"/><img src="missing/map.png"/><a href="sub/b.xhtml">b</a><svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink"><image xlink:href="img/p.png"/></svg>', '<link rel="stylesheet" href="style/main.css"/>'),
        'OEBPS/sub/b.xhtml': xhtml('<p>b</p>', '<link rel="stylesheet" href="../style/main.css"/>'),
        'OEBPS/style/main.css': sheet,
        'OEBPS/style/more.css': '@import url(main.css); h1 { color: red }',
        'OEBPS/img/p.png': 'PNG',
        'OEBPS/f/x.woff2': 'FONT',
        'OEBPS/pic.png': 'PIC',
      }),
    );
    return { urls, loader };
  };

  // A file made waits for the files it names, each made once for the book:
  // a document that linked two sheets importing each other, both made at
  // once, waited for ever. The document loads, each sheet is loaded, and
  // one import of the loop is left as written.
  it.each([
    ['two sheets that import each other', { 'x.css': '@import "y.css"; p { color: red }', 'y.css': '@import "x.css"; p { margin: 0 }' }],
    ['three sheets that import each other in a ring', { 'x.css': '@import "y.css";', 'y.css': '@import "z.css";', 'z.css': '@import url(x.css); p { margin: 0 }' }],
  ])('loads a document that links %s', async (_, sheets: Record<string, string>) => {
    const names = Object.keys(sheets);
    const urls = new TestURLs();
    const manifest = names.map((name, i) => `<item id="s${i}" href="${name}" media-type="text/css"/>`).join('');
    const links = names.map((name) => `<link rel="stylesheet" href="${name}"/>`).join('');
    const loader = new MemoryBook(
      files(opf('<dc:title>L</dc:title>', `<item id="a" href="a.xhtml" media-type="application/xhtml+xml"/>${manifest}`, '<itemref idref="a"/>'), {
        'OEBPS/a.xhtml': xhtml('<p>a</p>', links),
        ...Object.fromEntries(names.map((name) => [`OEBPS/${name}`, sheets[name]])),
      }),
    );
    const b = await openEPUB(loader, urls);
    const doc = new DOMParser().parseFromString(await urls.text((await b.sections[0]!.load())!), 'application/xhtml+xml');
    const texts = await Promise.all(Array.from(doc.querySelectorAll('link'), (link) => urls.text(link.getAttribute('href')!)));
    expect(texts).toHaveLength(names.length);
    const kept = texts.filter((css) => /@import (?:"|url\()[xyz]\.css/.test(css));
    expect(kept.length).toBeGreaterThanOrEqual(1);
    for (const css of texts) expect(css).toMatch(/@import (?:"blob:test\/\d+"|"[xyz]\.css"|url\([xyz]\.css\))/);
  });

  it('points a document at its files as loaded, each handed to the transform listeners first', async () => {
    const { urls, loader } = book();
    const b = await openEPUB(loader, urls);
    const seen: Array<[string, unknown]> = [];
    b.transformTarget.addEventListener('data', (e) => {
      const detail = (e as CustomEvent).detail;
      seen.push([detail.name, detail.type]);
      if (detail.type === 'application/xhtml+xml') detail.data = Promise.resolve(detail.data).then((t: string) => t.replace('>a<', '>A<'));
    });
    const doc = new DOMParser().parseFromString(await urls.text((await b.sections[0]!.load())!), 'application/xhtml+xml');
    expect(seen.map(([name]) => name).sort()).toEqual(['OEBPS/a.xhtml', 'OEBPS/f/x.woff2', 'OEBPS/img/p.png', 'OEBPS/style/main.css', 'OEBPS/style/more.css'].sort());
    expect(doc.querySelector('p')!.textContent).toBe('A');
    const img = doc.querySelectorAll('img');
    const png = img[0]!.getAttribute('src')!;
    expect(png).toMatch(/^blob:test\/\d+#x$/);
    expect(await urls.text(png)).toBe('PNG');
    expect(img[0]!.getAttribute('srcset')).toBe(`${png.split('#')[0]} 2x, missing.png 3x`);
    // A file the book lacks keeps its address, for the missing-image box.
    expect(img[1]!.getAttribute('src')).toBe('missing/map.png');
    expect(doc.querySelector('a')!.getAttribute('href')).toBe('sub/b.xhtml');
    expect(doc.querySelector('p')!.getAttribute('style')).toBe(`background: url("${png.split('#')[0]}")`);
    expect(doc.getElementsByTagName('image')[0]!.getAttributeNS('http://www.w3.org/1999/xlink', 'href')).toBe(png.split('#')[0]);
    const css = await urls.text(doc.querySelector('link')!.getAttribute('href')!);
    expect(css).toMatch(/^@import "blob:test\/\d+"; p \{ background: url\("blob:test\/\d+"\) \} @font-face \{ font-family: X; src: url\("blob:test\/\d+"\) \}$/);
    // The two sheets import each other: the loop is left as written.
    const more = await urls.text(/@import "([^"]+)"/.exec(css)![1]!);
    expect(more).toBe('@import url(main.css); h1 { color: red }');
  });

  // The surface's listener changes a document as the Document it parsed
  // where the loader takes one: the loader points the document's files at
  // their addresses in that Document and writes it out once, and makes the
  // same text as from the listener's written-out text, which it parses
  // again.
  it('makes a document from the Document its listener parsed, parsing and writing it out once', async () => {
    const made = async (parsed: boolean) => {
      const { urls, loader } = book();
      const b = await openEPUB(loader, urls);
      b.transformTarget.addEventListener('data', (e) => {
        const detail = (e as CustomEvent<TransformDetail>).detail;
        detail.data = Promise.resolve(detail.data).then((data) => prepareSectionDocument(detail.type as string, data, { allowScripts: false }, parsed && detail.parsed === true));
      });
      const parse = vi.spyOn(DOMParser.prototype, 'parseFromString');
      const write = vi.spyOn(XMLSerializer.prototype, 'serializeToString');
      try {
        const text = await urls.text((await b.sections[0]!.load())!);
        const ofSection = (calls: unknown[][]) => calls.filter(([arg]) => (typeof arg === 'string' ? arg : ((arg as Document).documentElement?.outerHTML ?? '')).includes('missing/map.png')).length;
        return { text, parses: ofSection(parse.mock.calls), writes: ofSection(write.mock.calls) };
      } finally {
        parse.mockRestore();
        write.mockRestore();
      }
    };
    const once = await made(true);
    const twice = await made(false);
    expect([once.parses, once.writes]).toEqual([1, 1]);
    expect([twice.parses, twice.writes]).toEqual([2, 2]);
    expect(once.text).toBe(twice.text);
    const doc = new DOMParser().parseFromString(once.text, 'application/xhtml+xml');
    expect(doc.querySelector('parsererror')).toBeNull();
    expect(doc.querySelector('img')!.getAttribute('src')).toMatch(/^blob:test\/\d+#x$/);
    expect(doc.querySelector('link')!.getAttribute('href')).toMatch(/^blob:test\/\d+$/);
  });

  // A long chapter asked for by its frame comes with an empty body, its
  // own held as nodes that the frame's document takes: the document is then
  // the one the frame would have parsed from the whole text, text nodes
  // the transform left split or empty joined as the parser makes them.
  it("hands a long chapter's body to the frame that asks, as the document the frame would have parsed", async () => {
    const filler = `<p>${'words of the chapter '.repeat(60)}</p>`.repeat(Math.ceil(HELD_BODY_CHARS / 1200));
    const long = xhtml(`<p class="first" style="background: url(img/p.png)" onclick="go()">one two</p><script>go()</script><img src="img/p.png#x"/>${filler}<p>last</p>`, '<link rel="stylesheet" href="style/main.css"/>');
    const open = async ({ chapter = long, inert = true } = {}) => {
      const { urls, loader } = book();
      loader.files['OEBPS/a.xhtml'] = chapter;
      const b = await openEPUB(loader, urls);
      b.transformTarget.addEventListener('data', (e) => {
        const detail = (e as CustomEvent<TransformDetail>).detail;
        if (inert) detail.inert = true;
        detail.data = Promise.resolve(detail.data)
          .then((data) => prepareSectionDocument(detail.type as string, data, { allowScripts: !inert }, detail.parsed === true))
          .then((made) => {
            // a transform that leaves a text node split and an empty one
            const first = typeof made === 'object' && (made as Document).querySelector?.('p.first')?.firstChild;
            if (first) (first as Text).splitText(3).after((made as Document).createTextNode(''));
            return made;
          });
      });
      const read = async (how?: { frame: boolean }) => {
        const doc = new DOMParser().parseFromString(await urls.text((await b.sections[0]!.load(how))!), 'application/xhtml+xml');
        const stand = doc.body?.getAttribute(HELD_BODY_ATTRIBUTE) ?? null;
        const adopted = await adoptHeldBody(doc);
        return { stand, adopted, doc, text: new XMLSerializer().serializeToString(doc) };
      };
      return { b, urls, read };
    };
    const { b, urls, read } = await open();
    const whole = await read();
    const framed = await read({ frame: true });
    const again = await read({ frame: true });
    expect([whole.stand, whole.adopted]).toEqual([null, false]);
    // each frame that asks has a body of its own
    expect([framed.adopted, again.adopted, framed.stand !== null && framed.stand !== again.stand]).toEqual([true, true, true]);
    expect(framed.text).toBe(whole.text);
    expect(again.text).toBe(whole.text);
    const p = framed.doc.querySelector('p.first')!;
    expect([p.childNodes.length, p.getAttribute('onclick'), framed.doc.querySelector('script'), framed.doc.querySelector('img')!.getAttribute('src')]).toEqual([1, null, null, whole.doc.querySelector('img')!.getAttribute('src')]);
    // a body its section let go of is not held: the frame keeps the empty one
    const dropped = new DOMParser().parseFromString(await urls.text((await b.sections[0]!.load({ frame: true }))!), 'application/xhtml+xml');
    b.sections[0]!.unload();
    await new Promise((r) => setTimeout(r, 0));
    expect([await adoptHeldBody(dropped), dropped.body.childNodes.length, dropped.body.hasAttribute(HELD_BODY_ATTRIBUTE)]).toEqual([true, 0, false]);
    // the whole text where a body is not to be handed over
    const cases: Array<[string, { chapter?: string; inert?: boolean }]> = [
      ['a short chapter', { chapter: xhtml('<p>short</p>') }],
      ["a chapter whose scripts may run", { inert: false }],
      ['a chapter that does not parse', { chapter: long.replace('<p>last</p>', '<p>last</i>') }],
    ];
    for (const [name, options] of cases) {
      const { read: readIt } = await open(options);
      const made = await readIt({ frame: true });
      expect([name, made.stand, made.adopted]).toEqual([name, null, false]);
    }
  });

  // A document of long runs of siblings has its sheets, and what they
  // import, loaded without the selectors whose matching costs the square of
  // a run; another document that links them loads them as written, and each
  // copy goes with the last section that uses it.
  it('loads the sheets of a document its listener marks without their costly selectors', async () => {
    const { urls, loader } = book();
    loader.files['OEBPS/a.xhtml'] = xhtml(`<div>${'<p>a</p>'.repeat(20000)}</div>`, '<link rel="stylesheet" href="style/main.css"/>');
    loader.files['OEBPS/style/main.css'] = '@import "more.css"; h1 ~ p, h2 { color: red } p { background: url(../img/p.png) }';
    loader.files['OEBPS/style/more.css'] = 'li:nth-last-child(2) { color: blue } h1 { color: red }';
    const b = await openEPUB(loader, urls);
    const marked: string[] = [];
    b.transformTarget.addEventListener('data', (e) => {
      const detail = (e as CustomEvent<TransformDetail>).detail;
      if (detail.withoutCostlySelectors) marked.push(detail.name);
      const options = { allowScripts: false, name: detail.name, loadText: (path: string) => loader.loadText(path), boundsSelectors: () => (detail.withoutCostlySelectors = true), withoutCostlySelectors: detail.withoutCostlySelectors === true };
      detail.data = Promise.resolve(detail.data).then((data) => prepareSectionDocument(detail.type as string, data, options, detail.parsed === true));
    });
    const sheets = async (section: number) => {
      const doc = new DOMParser().parseFromString(await urls.text((await b.sections[section]!.load())!), 'application/xhtml+xml');
      const main = await urls.text(doc.querySelector('link')!.getAttribute('href')!);
      return [main, await urls.text(/@import "([^"]+)"/.exec(main)![1]!)];
    };
    const [main, more] = await sheets(0);
    expect(main).toMatch(/^@import "blob:test\/\d+"; h2 \{ color: red \} p \{ background: url\("blob:test\/\d+"\) \}$/);
    expect(more).toBe(' h1 { color: red }');
    expect(marked.sort()).toEqual(['OEBPS/style/main.css', 'OEBPS/style/more.css']);
    expect(await sheets(1)).toEqual([expect.stringContaining('h1 ~ p, h2'), 'li:nth-last-child(2) { color: blue } h1 { color: red }']);
    b.sections[0]!.unload();
    await new Promise((r) => setTimeout(r, 0));
    const kept = await Promise.all(Array.from(urls.live.values(), (blob) => blob.text()));
    expect(kept.filter((t) => t.includes('h1 { color: red }'))).toEqual(['li:nth-last-child(2) { color: blue } h1 { color: red }']);
    expect(kept.filter((t) => t === 'PNG')).toEqual(['PNG']);
  });

  it('lets go of a file once no loaded section uses it, and of all of them when the book is closed', async () => {
    const { urls, loader } = book();
    const b = await openEPUB(loader, urls);
    await b.sections[0]!.load();
    const afterFirst = urls.live.size;
    await b.sections[1]!.load();
    expect(urls.live.size).toBe(afterFirst + 1);
    b.sections[0]!.unload();
    await Promise.resolve();
    await new Promise((r) => setTimeout(r, 0));
    // The second section's document, its sheets and what they name stay.
    const kept = await Promise.all(Array.from(urls.live.values(), (blob) => blob.text()));
    expect(kept.filter((t) => t === 'PNG' || t === 'FONT').sort()).toEqual(['FONT', 'PNG']);
    expect(kept.some((t) => t.includes('>a<'))).toBe(false);
    expect(kept.some((t) => t.includes('>b<'))).toBe(true);
    b.destroy();
    await new Promise((r) => setTimeout(r, 0));
    expect(urls.live.size).toBe(0);
  });

  it('gives the pages no file the manifest does not list, however they name it', async () => {
    const unlisted = '<img src="red.png" alt="red"/><img src="Img/P.PNG" alt="listed, by another case"/><p style="background: url(red.png)">s</p><iframe src="loose.xhtml"/>';
    const urls = new TestURLs();
    const loader = new MemoryBook(
      files(opf('<dc:title>L</dc:title>', manifest, '<itemref idref="a"/>'), {
        'OEBPS/a.xhtml': xhtml(unlisted, '<link rel="stylesheet" href="loose.css"/><link rel="stylesheet" href="style/more.css"/>'),
        'OEBPS/style/more.css': 'h1 { background: url(../red.png) }',
        'OEBPS/red.png': 'RED',
        'OEBPS/img/p.png': 'PNG',
        'OEBPS/loose.css': 'p { color: red }',
        'OEBPS/loose.xhtml': xhtml('<p>loose</p>'),
      }),
    );
    // As the archive loader does, a name of another case finds the file.
    const entryName = (name: string) => Object.keys(loader.files).find((f) => f.toLowerCase() === name.toLowerCase()) ?? null;
    const blob = loader.loadBlob;
    const found = Object.assign(loader, { entryName, loadBlob: (name: string, type?: string) => blob(entryName(name) ?? name, type) });
    const b = await openEPUB(found, urls);
    const doc = new DOMParser().parseFromString(await urls.text((await b.sections[0]!.load())!), 'application/xhtml+xml');
    const [red, listed] = Array.from(doc.querySelectorAll('img'));
    // Left as written: the page shows the missing picture's alternate text.
    expect(red!.getAttribute('src')).toBe('red.png');
    expect(await urls.text(listed!.getAttribute('src')!)).toBe('PNG');
    expect(doc.querySelector('p')!.getAttribute('style')).toBe('background: url(red.png)');
    expect(doc.querySelector('iframe')!.getAttribute('src')).toBe('loose.xhtml');
    const [loose, more] = Array.from(doc.querySelectorAll('link'));
    expect(loose!.getAttribute('href')).toBe('loose.css');
    expect(await urls.text(more!.getAttribute('href')!)).toBe('h1 { background: url(../red.png) }');
    expect(loader.reads.filter((name) => /red|loose/.test(name))).toEqual([]);
    expect(b.resources.isListed('OEBPS/img/p.png')).toBe(true);
    expect(b.resources.isListed('OEBPS/red.png')).toBe(false);
  });

  it('shows a spine item that is a picture as the picture, from its bytes', async () => {
    const { urls, loader } = book();
    const direct = Object.assign(loader, { loadURL: (name: string) => `http://server/${name}` });
    const b = await openEPUB(direct, urls);
    const url = (await b.sections[2]!.load())!;
    expect(url).toMatch(/^blob:/);
    expect(await urls.text(url)).toBe('PIC');
  });
});

// A picture the web view cannot decode, or that takes gigabytes of it
// decoded (a PNG of 20,000 by 20,000 pixels in 3 kB, which took the web
// process to 2.1 GB), is given an address of no picture, judged from its
// header alone: the page shows it missing, its alternate text in its place
// (its own address would reach it through the page's); the other pictures
// of the page load.
describe('a picture too large to draw', () => {
  it('is shown missing, from its header', async () => {
    const be32 = (n: number) => [(n >>> 24) & 255, (n >>> 16) & 255, (n >>> 8) & 255, n & 255];
    const png = (w: number, h: number) => new Uint8Array([0x89, 0x50, 0x4e, 0x47, 13, 10, 26, 10, ...be32(13), 0x49, 0x48, 0x44, 0x52, ...be32(w), ...be32(h), 8, 6, 0, 0, 0]);
    const heads: Record<string, Uint8Array> = { 'OEBPS/huge.png': png(20000, 20000), 'OEBPS/wide.png': png(60000, 60000), 'OEBPS/page.png': png(1600, 2400) };
    const pictures = ['huge', 'wide', 'page'].map((n) => `<item id="${n}" href="${n}.png" media-type="image/png"/>`).join('');
    const loader = new MemoryBook(
      files(opf('', `<item id="a" href="a.xhtml" media-type="application/xhtml+xml"/>${pictures}`, '<itemref idref="a"/>'), {
        'OEBPS/a.xhtml': xhtml('<img src="huge.png" alt="a huge one"/><img src="wide.png" alt="a wide one"/><img src="page.png" alt="a page"/>'),
        'OEBPS/huge.png': 'HUGE',
        'OEBPS/wide.png': 'WIDE',
        'OEBPS/page.png': 'PAGE',
      }),
    );
    const urls = new TestURLs();
    const b = await openEPUB(Object.assign(loader, { loadHeadBytes: async (name: string) => heads[name] ?? null }), urls);
    const doc = new DOMParser().parseFromString(await urls.text((await b.sections[0]!.load())!), 'application/xhtml+xml');
    const [huge, wide, page] = Array.from(doc.querySelectorAll('img'));
    expect([huge!.getAttribute('src'), wide!.getAttribute('src')]).toEqual(['data:,', 'data:,']);
    expect(await urls.text(page!.getAttribute('src')!)).toBe('PAGE');
    expect(loader.reads.filter((name) => name.endsWith('.png'))).toEqual(['OEBPS/page.png']);
  });
});

describe('a hostile book', () => {
  const spineOf = (n: number) => Array.from({ length: n }, () => '<itemref idref="a"/>').join('');
  const one = '<item id="a" href="a.xhtml" media-type="application/xhtml+xml"/>';
  const open = (pkg: string, rest: Record<string, string> = {}, sizes: Record<string, number> = {}) =>
    openEPUB(new MemoryBook(files(pkg, { 'OEBPS/a.xhtml': xhtml('<p>a</p>'), ...rest }), sizes), new TestURLs());
  const nested = (depth: number) => '<ol><li><a href="a.xhtml">x</a>'.repeat(depth) + '</li></ol>'.repeat(depth);
  const depthOf = (items: EPUBBook['toc']) => {
    let depth = 0;
    for (let at = items; at?.length; at = at[0]!.subitems ?? []) depth++;
    return depth;
  };

  it.each<[string, () => Promise<EPUBBook>, (book: EPUBBook) => void]>([
    ['a spine past the bound', () => open(opf('', one, spineOf(MAX_SPINE_ITEMS + 500))), (b) => expect(b.sections.length).toBe(MAX_SPINE_ITEMS)],
    [
      'Contents nested past the bound',
      () => open(opf('', one + '<item id="n" href="nav.xhtml" media-type="application/xhtml+xml" properties="nav"/>', spineOf(1)), { 'OEBPS/nav.xhtml': xhtml(`<nav epub:type="toc">${nested(MAX_NAV_DEPTH + 40)}</nav>`) }),
      (b) => expect(depthOf(b.toc)).toBe(MAX_NAV_DEPTH + 1),
    ],
    [
      'more Contents entries than the bound',
      () => open(opf('', one + '<item id="n" href="nav.xhtml" media-type="application/xhtml+xml" properties="nav"/>', spineOf(1)), { 'OEBPS/nav.xhtml': xhtml(`<nav epub:type="toc"><ol>${'<li><a href="a.xhtml">x</a></li>'.repeat(MAX_NAV_ENTRIES + 10)}</ol></nav>`) }),
      (b) => expect(b.toc.length).toBe(MAX_NAV_ENTRIES),
    ],
    [
      'refinements that refine themselves and each other',
      () =>
        open(
          opf(
            '<dc:title id="t">Kept</dc:title><meta id="t2" refines="#t" property="title-type">main</meta><meta id="loop" refines="#loop" property="role">x</meta><meta id="r1" refines="#r2" property="role">y</meta><meta id="r2" refines="#r1" property="role">z</meta>' +
              Array.from({ length: 3000 }, (_, i) => `<meta id="m${i}" refines="#m${i + 1}" property="file-as">c</meta>`).join(''),
            one,
            spineOf(1),
          ),
        ),
      (b) => expect(b.metadata.title).toBe('Kept'),
    ],
    [
      'a package larger than the bound',
      () => open(opf('<dc:title>Big</dc:title>', one, spineOf(1)), {}, { 'OEBPS/content.opf': 2 ** 40 }),
      () => {},
    ],
  ])('costs a bounded amount: %s', async (_, make, check) => {
    const made = make().catch((error: unknown) => error);
    const book = await made;
    if (book instanceof Error) expect(book.message).toMatch(/package/);
    else check(book as EPUBBook);
    // The test DOM parses the largest of these books slowly.
  }, 30_000);

  it('stops at the bounds of files naming files: deep imports, self-loops, too many names, absurd sizes', async () => {
    const urls = new TestURLs();
    const chain: Record<string, string> = {};
    for (let i = 0; i < MAX_RESOURCE_DEPTH + 6; i++) chain[`OEBPS/c${i}.css`] = `@import "c${i + 1}.css"; .x${i} {}`;
    const images = Array.from({ length: MAX_REFERENCES + 20 }, (_, i) => `<img src="i${i}.png"/>`).join('');
    // The manifest lists every file the pages name.
    const listed = [...Object.keys(chain).map((name, i) => `<item id="c${i}" href="${name.slice('OEBPS/'.length)}" media-type="text/css"/>`), ...Array.from({ length: MAX_REFERENCES + 20 }, (_, i) => `<item id="i${i}" href="i${i}.png" media-type="image/png"/>`)].join('');
    const loader = new MemoryBook(
      files(opf('', `<item id="a" href="a.xhtml" media-type="application/xhtml+xml"/><item id="b" href="b.xhtml" media-type="application/xhtml+xml"/><item id="self" href="self.svg" media-type="image/svg+xml"/>${listed}`, '<itemref idref="a"/><itemref idref="b"/>'), {
        ...chain,
        'OEBPS/a.xhtml': xhtml(`<iframe src="a.xhtml"/><img src="self.svg"/>${images}`, '<link rel="stylesheet" href="c0.css"/>'),
        'OEBPS/self.svg': '<svg xmlns="http://www.w3.org/2000/svg"><use href="self.svg#x"/><image href="a.xhtml"/></svg>',
        'OEBPS/b.xhtml': xhtml('<p>b</p>'),
        ...Object.fromEntries(Array.from({ length: MAX_REFERENCES + 20 }, (_, i) => [`OEBPS/i${i}.png`, 'P'])),
      }),
      { 'OEBPS/b.xhtml': 2 ** 40 },
    );
    const b = await openEPUB(loader, urls);
    const doc = new DOMParser().parseFromString(await urls.text((await b.sections[0]!.load())!), 'application/xhtml+xml');
    expect(doc.querySelector('iframe')!.getAttribute('src')).toBe('a.xhtml');
    const svg = await urls.text(doc.querySelectorAll('img')[0]!.getAttribute('src')!);
    expect(svg).toContain('href="self.svg#x"');
    const loaded = Array.from(doc.querySelectorAll('img')).filter((img) => img.getAttribute('src')!.startsWith('blob:'));
    // The sheet and the frame are named too.
    expect(loaded.length + 2).toBe(MAX_REFERENCES);
    let css = await urls.text(doc.querySelector('link')!.getAttribute('href')!);
    let depth = 1;
    for (let next = /@import "(blob:[^"]+)"/.exec(css); next; next = /@import "(blob:[^"]+)"/.exec(css)) {
      css = await urls.text(next[1]!);
      depth++;
    }
    expect(depth).toBe(MAX_RESOURCE_DEPTH);
    // A document claiming an absurd size is not read at all.
    await expect(b.sections[1]!.load()).rejects.toThrow(/too large/);
    await expect(b.sections[1]!.createDocument()).rejects.toThrow(/too large/);
    expect(loader.reads).not.toContain('OEBPS/b.xhtml');
    // Following the chains to their bounds parses hundreds of small files.
  }, 30_000);
});

describe('openNative, an EPUB', () => {
  // The archive manifest of `files`, served as the back end serves a book.
  function served(files: Record<string, string>) {
    const server = new TestServer();
    const entries = Object.entries(files).map(([filename, body], n) => {
      server.put(`r${n}`, body);
      return { filename, uncompressedSize: new TextEncoder().encode(body).length, directory: false, resourceId: `r${n}`, transformApplied: false };
    });
    const manifest = JSON.stringify({ protocolVersion: 1, archiveRevision: 'archive-v1', format: 'epub', epubTransformRevision: 'epub-obfuscation-v1', entries });
    return { server, source: server.source('epub', manifest) };
  }
  const page = (body: string) => `<?xml version="1.0"?><html xmlns="http://www.w3.org/1999/xhtml" xmlns:epub="http://www.idpf.org/2007/ops"><head><title>t</title></head><body>${body}</body></html>`;

  it('opens through the archive loader with the fallbacks, layouts and direction the book asks for', async () => {
    const { server, source } = served({
      'META-INF/container.xml': '<?xml version="1.0"?><container version="1.0" xmlns="urn:oasis:names:tc:opendocument:xmlns:container"><rootfiles><rootfile full-path="OPS/package.opf" media-type="application/oebps-package+xml"/></rootfiles></container>',
      'OPS/package.opf':
        '<?xml version="1.0"?><package xmlns="http://www.idpf.org/2007/opf" version="3.0" unique-identifier="u"><metadata xmlns:dc="http://purl.org/dc/elements/1.1/"><dc:identifier id="u">x</dc:identifier><dc:title>Quay &amp; Tide</dc:title><dc:language>ar</dc:language></metadata>' +
        '<manifest><item id="nav" href="nav.xhtml" media-type="application/xhtml+xml" properties="nav"/><item id="data" href="data.json" media-type="application/json" fallback="alt"/><item id="alt" href="alt.xhtml" media-type="application/xhtml+xml"/>' +
        '<item id="loop" href="loop.bin" media-type="application/x-loop" fallback="loop2"/><item id="loop2" href="loop2.bin" media-type="application/x-loop" fallback="loop"/><item id="one" href="one.xhtml" media-type="application/xhtml+xml"/><item id="voice" href="voice.m4b" media-type="audio/mp4"/></manifest>' +
        '<spine><itemref idref="data"/><itemref idref="loop"/><itemref idref="one" properties="rendition:layout-pre-paginated"/></spine></package>',
      // A narration's audio of a type the page cannot address by its entry.
      'OPS/voice.m4b': 'AUDIO',
      'OPS/nav.xhtml': page('<nav epub:type="toc"><ol><li><a href="one.xhtml"><img src="i.png" alt="First page"/></a></li></ol></nav>'),
      // Its text declares its direction, which the Arabic book pages in.
      'OPS/alt.xhtml': page('<p>alternate</p>').replace('<body>', '<body dir="rtl">'),
      'OPS/one.xhtml': page('<p>one</p>'),
    });
    const book = await openNative(source, { fetch: server.fetch });
    expect(book.metadata.title).toBe('Quay & Tide');
    expect(book.sections.map((s: { id: string; layout?: string }) => [s.id, s.layout ?? null])).toEqual([
      ['OPS/alt.xhtml', null],
      ['OPS/loop.bin', null],
      ['OPS/one.xhtml', 'pre-paginated'],
    ]);
    expect(book.dir).toBe('rtl');
    expect(book.toc).toEqual([{ label: 'First page', href: 'OPS/one.xhtml' }]);
    await expect(book.sections[1].load()).rejects.toThrow(/loops/);
    expect(book.resolveHref('OPS/one.xhtml')?.index).toBe(2);
    // The book's own files for its pages' scripts: those its manifest lists.
    await expect(book.entryText!('OPS/one.xhtml')).resolves.toContain('<p>one</p>');
    await expect(book.entryText!('META-INF/container.xml')).resolves.toBeNull();
    expect(typeof book.streamedEntry).toBe('function');
    // Audio with no direct address comes as bytes of its listed type; an
    // unlisted file not at all.
    expect(book.mediaURL!('OPS/voice.m4b')).toBeNull();
    const voice = await book.loadBlob!('OPS/voice.m4b');
    expect([voice?.type, await voice?.text()]).toEqual(['audio/mp4', 'AUDIO']);
    await expect(book.loadBlob!('META-INF/container.xml')).resolves.toBeNull();
  });
});
