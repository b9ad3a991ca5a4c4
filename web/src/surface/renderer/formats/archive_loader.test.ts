// @vitest-environment happy-dom
import { describe, expect, it, vi } from 'vitest';
import { ArchiveLoader, normaliseEntryName } from './archive_loader';
import { BookOpenError } from './open_error';
import { surfaceSchemeSource } from '../source/native_source';
import { RangedReader } from '../source/ranged_fetch';
import { TEST_BASE, TestServer } from '../source/resource_server_test_support';
import { repairXML } from '../repair/xml_repair';
import { takeParsed } from '../document/parsed_text';

// The web engine's XML parser refuses what the test DOM lets pass: a bare
// "&" and entities XML does not define.
const strictXML = (text: string) => !/&(?!#[0-9]+;|#x[0-9a-fA-F]+;|(?:amp|lt|gt|quot|apos);)/.test(text.replace(/<!\[CDATA\[[\s\S]*?\]\]>/g, ''));

function book(files: Record<string, string>, large = true, parses = strictXML) {
  const server = new TestServer();
  let n = 0;
  const entries = Object.entries(files).map(([filename, body]) => {
    const resourceId = `r${n++}`;
    server.put(resourceId, body);
    return { filename, uncompressedSize: new TextEncoder().encode(body).length, directory: false, resourceId, transformApplied: false };
  });
  entries.push({ filename: 'OEBPS/', uncompressedSize: 0, directory: true, resourceId: null as never, transformApplied: false });
  const manifest = JSON.stringify({ protocolVersion: 1, archiveRevision: 'archive-v1', format: 'epub', epubTransformRevision: 'epub-obfuscation-v1', entries });
  const source = server.source('epub', manifest, large);
  return { server, open: () => ArchiveLoader.open(source, new RangedReader(server.fetch), parses) };
}

describe('normaliseEntryName', () => {
  it.each([
    ['OEBPS\\Text\\a.xhtml', 'OEBPS/Text/a.xhtml'],
    ['OEBPS/./Text//a.xhtml', 'OEBPS/Text/a.xhtml'],
    ['/OEBPS/a.xhtml', null],
    ['OEBPS/../a.xhtml', null],
    ['C:/a.xhtml', null],
    ['a\0b', null],
  ])('%s gives %s', (name, normal) => {
    expect(normaliseEntryName(name)).toBe(normal);
  });
});

describe('ArchiveLoader', () => {
  it('gives a package document that is not well-formed XML as the page that reports it, and no other file', async () => {
    const opf = `<package xmlns="http://www.idpf.org/2007/opf"><manifest>
      <item id="nav" href="nav.xhtml" media-type="application/xhtml+xml" properties="nav"/>
      <item id="a" href="a.xhtml" media-type="application/xhtml+xml"/>
      <item id="b" href="b.xhtml" media-type="application/xhtml+xml"/>
      <item id="s" href="s.svg" media-type="image/svg+xml"/></manifest></package>`;
    const broken = '<html xmlns="http://www.w3.org/1999/xhtml"><body><p>open</body></html>';
    const good = '<html xmlns="http://www.w3.org/1999/xhtml"><body><p>closed</p></body></html>';
    const domParses = (text: string) => strictXML(text) && !new DOMParser().parseFromString(text, 'application/xml').querySelector('parsererror');
    const { open } = book({ 'OEBPS/content.opf': opf, 'OEBPS/nav.xhtml': broken, 'OEBPS/a.xhtml': broken, 'OEBPS/b.xhtml': good, 'OEBPS/s.svg': '<svg><g></svg>', 'OEBPS/x.xhtml': broken }, true, domParses);
    const loader = await open();
    await loader.loadText('OEBPS/content.opf');
    loader.brokenNotice = 'Damaged part.';
    const page = (await loader.loadText('OEBPS/a.xhtml')) ?? '';
    expect(page).toContain('Damaged part.');
    expect(page).toContain('OEBPS/a.xhtml');
    expect(page).toMatch(/line 1 at column \d+/);
    expect(domParses(page)).toBe(true);
    // A book converted from its text does not name its converter's files.
    loader.namesParts = false;
    const unnamed = (await loader.loadText('OEBPS/a.xhtml')) ?? '';
    expect(unnamed).toContain('Damaged part.');
    expect(unnamed).not.toContain('a.xhtml');
    expect(unnamed).toMatch(/line 1 at column \d+/);
    loader.namesParts = true;
    expect(await loader.loadText('OEBPS/b.xhtml')).toBe(good);
    // The navigation document keeps its own repairs; what the package does
    // not list as XHTML is left to its reader.
    for (const name of ['OEBPS/nav.xhtml', 'OEBPS/x.xhtml']) expect(await loader.loadText(name)).toBe(broken);
    expect(await loader.loadText('OEBPS/s.svg')).toBe('<svg><g></svg>');
  });

  it('gives a chapter of more elements than can be laid out as the page that reports it, before anything parses it', async () => {
    const opf = `<package xmlns="http://www.idpf.org/2007/opf"><manifest>
      <item id="a" href="a.xhtml" media-type="application/xhtml+xml"/>
      <item id="b" href="b.xhtml" media-type="application/xhtml+xml"/></manifest></package>`;
    const crowded = `<html xmlns="http://www.w3.org/1999/xhtml"><body>${'<p/>'.repeat(1_000_000)}</body></html>`;
    const good = '<html xmlns="http://www.w3.org/1999/xhtml"><body><p>closed</p></body></html>';
    const parsed: string[] = [];
    const parses = (text: string) => (parsed.push(text), true);
    // an HTML document of the book, which the package need not list
    const { open } = book({ 'OEBPS/content.opf': opf, 'OEBPS/a.xhtml': crowded, 'OEBPS/b.xhtml': good, 'OEBPS/c.html': crowded }, true, parses);
    const loader = await open();
    await loader.loadText('OEBPS/content.opf');
    loader.crowdedNotice = 'Crowded part.';
    for (const name of ['OEBPS/a.xhtml', 'OEBPS/c.html']) {
      const shown = (await loader.loadText(name)) ?? '';
      const doc = new DOMParser().parseFromString(shown, 'application/xhtml+xml');
      expect(doc.querySelector('[role="alert"]')?.textContent).toContain('Crowded part.');
      expect(doc.querySelector('.bq-section-error-name')?.textContent).toBe(name);
      expect(doc.querySelector('.bq-section-error-report')?.textContent).toMatch(/more than the 500,000 elements/);
      expect(doc.querySelectorAll('p').length).toBeLessThan(10);
    }
    expect(parsed).not.toContain(crowded);
    expect(await loader.loadText('OEBPS/b.xhtml')).toBe(good);
  });

  it('declares empty the entities of a package and a chapter that would expand without bound before anything parses them', async () => {
    const laughs = '<!ENTITY a "lol">' + 'bcdefghij'.split('').map((c, i) => `<!ENTITY ${c} "${`&${'abcdefghij'[i]};`.repeat(10)}">`).join('');
    const opf = `<?xml version="1.0"?><!DOCTYPE package [${laughs}]><package xmlns="http://www.idpf.org/2007/opf"><metadata><title>&j;</title></metadata><manifest>
      <item id="a" href="a.xhtml" media-type="application/xhtml+xml"/></manifest></package>`;
    const chapter = `<?xml version="1.0"?><!DOCTYPE html [${laughs}]><html xmlns="http://www.w3.org/1999/xhtml"><body><p>&j;</p></body></html>`;
    const { open } = book({ 'OEBPS/content.opf': opf, 'OEBPS/a.xhtml': chapter });
    const loader = await open();
    const empty = 'abcdefghij'.split('').map((c) => `<!ENTITY ${c} "">`).join('');
    expect(await loader.loadText('OEBPS/content.opf')).toContain(`<!DOCTYPE package [${empty}]>`);
    const page = (await loader.loadText('OEBPS/a.xhtml')) ?? '';
    expect(page).toBe(chapter.replace(laughs, empty));
  });

  it('judges a chapter of blocks by the style sheets it links and they import, read only when they matter', async () => {
    const opf = `<package xmlns="http://www.idpf.org/2007/opf"><manifest>
      <item id="a" href="Text/a.xhtml" media-type="application/xhtml+xml"/>
      <item id="b" href="Text/b.xhtml" media-type="application/xhtml+xml"/>
      <item id="c" href="Text/c.xhtml" media-type="application/xhtml+xml"/></manifest></package>`;
    const chapter = (head: string, blocks: number) =>
      `<html xmlns="http://www.w3.org/1999/xhtml"><head>${head}</head><body><p>${'<div>a</div>'.repeat(blocks)}</p></body></html>`;
    const linked = chapter('<link rel="stylesheet" href="../Styles/main.css"/>', 20_000);
    const { open, server } = book({
      'OEBPS/content.opf': opf,
      'OEBPS/Text/a.xhtml': linked,
      'OEBPS/Text/b.xhtml': chapter('<link rel="stylesheet" href="../Styles/other.css"/>', 20_000),
      'OEBPS/Text/c.xhtml': chapter('<link rel="stylesheet" href="../Styles/main.css"/>', 100),
      'OEBPS/Styles/main.css': '@import url("inline.css"); p { margin: 0 }',
      'OEBPS/Styles/inline.css': 'p > div { display: inline }',
      'OEBPS/Styles/other.css': 'div { display: block }',
    });
    const loader = await open();
    await loader.loadText('OEBPS/content.opf');
    const shown = new DOMParser().parseFromString((await loader.loadText('OEBPS/Text/a.xhtml')) ?? '', 'application/xhtml+xml');
    expect(shown.querySelector('.bq-section-error-report')?.textContent).toMatch(/a word of its text runs over 20,00\d elements/);
    expect(await loader.loadText('OEBPS/Text/b.xhtml')).toContain('<div>a</div>');
    const asked = server.requests.length;
    expect(await loader.loadText('OEBPS/Text/c.xhtml')).toContain('<div>a</div>');
    expect(server.requests.length - asked).toBe(1);
  });

  it.each([
    ['the package', 'OEBPS/content.opf', (a: string) => `<package xmlns="http://www.idpf.org/2007/opf"${a}><manifest><item id="n" href="nav.xhtml" media-type="application/xhtml+xml" properties="nav"/></manifest></package>`],
    ['the navigation document', 'OEBPS/nav.xhtml', (a: string) => `<html xmlns="http://www.w3.org/1999/xhtml"><body><nav><ol><li><a href="a.xhtml"${a}>a</a></li></ol></nav></body></html>`],
  ])('refuses %s of more attributes than can be parsed, before anything parses it', async (_, name, text) => {
    const many = Array.from({ length: 200_000 }, (_, i) => ` a${i}=""`).join('');
    const good = '<package xmlns="http://www.idpf.org/2007/opf"><manifest><item id="n" href="nav.xhtml" media-type="application/xhtml+xml" properties="nav"/></manifest></package>';
    const parsed: string[] = [];
    const { open } = book({ 'OEBPS/content.opf': good, [name]: text(many) }, true, (t) => (parsed.push(t), true));
    const loader = await open();
    if (name !== 'OEBPS/content.opf') await loader.loadText('OEBPS/content.opf');
    parsed.splice(0);
    const parse = vi.spyOn(DOMParser.prototype, 'parseFromString');
    try {
      const refused = await loader.loadText(name).catch((error: unknown) => error);
      expect(refused).toBeInstanceOf(BookOpenError);
      expect((refused as BookOpenError).code).toBe('crowded_document');
      expect((refused as BookOpenError).message).toBe(`${name} cannot be read: an element holds 200,001 attributes, more than the 1,000 an element may hold`);
      expect(parse).not.toHaveBeenCalled();
      expect(parsed).toEqual([]);
    } finally {
      parse.mockRestore();
    }
  });

  // The web engine's own check of a chapter keeps the document it parsed
  // for the transform that follows; a chapter that does not parse is given
  // as the page that reports it, which nothing parsed.
  it('keeps a chapter it found well-formed parsed, for its text only', async () => {
    const opf = `<package xmlns="http://www.idpf.org/2007/opf"><manifest>
      <item id="a" href="a.xhtml" media-type="application/xhtml+xml"/><item id="b" href="b.xhtml" media-type="application/xhtml+xml"/></manifest></package>`;
    const good = '<html xmlns="http://www.w3.org/1999/xhtml"><body><p>closed</p></body></html>';
    const broken = '<html xmlns="http://www.w3.org/1999/xhtml"><body><p>open</body></html>';
    const { server, open } = book({ 'OEBPS/content.opf': opf, 'OEBPS/a.xhtml': good, 'OEBPS/b.xhtml': broken });
    const { source } = await open();
    const loader = new ArchiveLoader(source, new TextDecoder().decode(server.resources.get('manifest0')), new RangedReader(server.fetch));
    await loader.loadText('OEBPS/content.opf');
    const text = (await loader.loadText('OEBPS/a.xhtml'))!;
    expect(text).toBe(good);
    expect(takeParsed(text)?.getElementsByTagName('p')[0]?.textContent).toBe('closed');
    const page = (await loader.loadText('OEBPS/b.xhtml'))!;
    expect(page).not.toBe(broken);
    expect(takeParsed(page)).toBeNull();
  });

  it('finds entries by name, decoded name, normalised name and letter case', async () => {
    const { open } = book({ 'OEBPS/Text/Chapter One.xhtml': 'one', 'OEBPS/Images/Cover.PNG': 'png' });
    const loader = await open();
    expect(await loader.loadText('OEBPS/Text/Chapter One.xhtml')).toBe('one');
    expect(await loader.loadText('OEBPS/Text/Chapter%20One.xhtml')).toBe('one');
    expect(await loader.loadText('OEBPS\\Text\\Chapter One.xhtml')).toBe('one');
    expect(loader.getSize('oebps/images/cover.png')).toBe(3);
    expect(await loader.loadText('OEBPS/missing.xhtml')).toBeNull();
    expect(await loader.loadText('OEBPS/')).toBeNull();
    expect(loader.getSize('OEBPS/missing.xhtml')).toBe(0);
  });

  it('finds names with Japanese and accented letters, spaces and percent-encoded bytes, composed or not', async () => {
    const { open } = book({ 'EPUB/text/第一章 草枕.xhtml': 'one', 'EPUB/text/cafe\u0301 cre\u0300me.xhtml': 'two', 'EPUB/fonts/書体 façade.ttf': 'font' });
    const loader = await open();
    expect(await loader.loadText('EPUB/text/第一章%20草枕.xhtml')).toBe('one');
    expect(await loader.loadText('EPUB/text/%E7%AC%AC%E4%B8%80%E7%AB%A0%20%E8%8D%89%E6%9E%95.xhtml')).toBe('one');
    expect(await loader.loadText('EPUB/text/caf%C3%A9%20cr%C3%A8me.xhtml')).toBe('two');
    expect(await loader.loadText('EPUB/text/café crème.xhtml')).toBe('two');
    expect(loader.getSize('EPUB/fonts/書体%20fac\u0327ade.ttf')).toBe(4);
  });

  it('does not guess between two names that differ only in letter case', async () => {
    const { open } = book({ 'a/X.css': 'upper', 'a/x.css': 'lower' });
    const loader = await open();
    expect(await loader.loadText('A/x.css')).toBeNull();
    expect(await loader.loadText('a/x.css')).toBe('lower');
  });

  it('gives fonts and images their own address, and only within the limits', async () => {
    const { open } = book({ 'a.png': 'p', 'a.xhtml': 'x', 'f.woff2': 'w' });
    const loader = await open();
    expect(loader.loadURL('a.png')).toBe(`${TEST_BASE}r0`);
    expect(loader.loadURL('a.png', 'image/png; charset=binary')).toBe(`${TEST_BASE}r0`);
    expect(loader.loadURL('a.png', 'image/jpeg')).toBeNull();
    expect(loader.loadURL('a.xhtml')).toBeNull();
    expect(loader.loadURL('f.woff2', 'font/woff2')).toBe(`${TEST_BASE}r2`);
    expect(loader.ownsURL(`${TEST_BASE}r0`)).toBe(true);
    expect(loader.ownsURL('http://127.0.0.1:1/x')).toBe(false);
  });

  it.each([
    [600_000, true, true],
    [600_000, false, false],
    [524_288, false, true],
  ])('an image of %i bytes with large addresses %s is addressed directly: %s', async (size, large, direct) => {
    const { open } = book({ 'big.png': 'x'.repeat(size) }, large);
    expect((await open()).loadURL('big.png') !== null).toBe(direct);
  });

  it('gives sound and video in a document their own address, and leaves every other address as written', async () => {
    const page = [
      '<audio controls="controls" src="../Audio/a.mp3"></audio>',
      "<video src='v.webm' poster='p.png'><source src=\"../Audio/b%20c.opus\" type=\"audio/ogg\"/></video>",
      '<audio src="https://example.org/x.mp3"></audio><audio src="missing.mp3"></audio><audio src="t.xhtml"></audio>',
      '<img src="p.png"/><p>an audio src="a.mp3" in text</p>',
    ].join('');
    const { open } = book({ 'OEBPS/Text/t.xhtml': page, 'OEBPS/Audio/a.mp3': 'm', 'OEBPS/Text/v.webm': 'v', 'OEBPS/Audio/b c.opus': 'o', 'OEBPS/Text/p.png': 'p' });
    const text = await (await open()).loadText('OEBPS/Text/t.xhtml');
    expect(text).toBe(
      [
        `<audio controls="controls" src="${TEST_BASE}r1"></audio>`,
        `<video src='${TEST_BASE}r2' poster='p.png'><source src="${TEST_BASE}r3" type="audio/ogg"/></video>`,
        '<audio src="https://example.org/x.mp3"></audio><audio src="missing.mp3"></audio><audio src="t.xhtml"></audio>',
        '<img src="p.png"/><p>an audio src="a.mp3" in text</p>',
      ].join(''),
    );
  });

  it.each([
    ['a reference to an ampersand in a file name', '<audio src="../Audio/a&amp;b.mp3"></audio>', 'r1'],
    ['a numeric reference', "<audio src='../Audio/a&#38;b.mp3'></audio>", 'r1'],
    ['a hexadecimal reference', '<audio src="../Audio/a&#x26;b.mp3"></audio>', 'r1'],
    ['an ampersand in the query', '<audio src="../Audio/q.mp3?x=1&amp;y=2"></audio>', 'r2'],
    ['the other quote in the value', '<audio src="../Audio/it\'s.mp3"></audio>', 'r3'],
    ['a reference to a quote', '<audio src=\'../Audio/it&apos;s.mp3\'></audio>', 'r3'],
  ])('finds the sound of a src attribute with %s', async (_, page, resource) => {
    const { open } = book({ 'OEBPS/Text/t.xhtml': page, 'OEBPS/Audio/a&b.mp3': 'm', 'OEBPS/Audio/q.mp3': 'q', "OEBPS/Audio/it's.mp3": 'i' });
    const text = await (await open()).loadText('OEBPS/Text/t.xhtml');
    expect(text).toMatch(new RegExp(`^<audio src=(["'])${TEST_BASE}${resource}\\1></audio>$`));
  });

  it('on the surface, leaves the sound and video a media source may take without the server’s address, for the surface to stream', async () => {
    const page = [
      '<audio controls="controls" src="../Audio/a.mp3"></audio>',
      "<video><source src='v.webm' type='video/webm'/><source src=\"o.ogv\"/></video>",
      '<audio src="../Audio/b.ogg"></audio><audio src="../Audio/c.m4a"></audio><audio src="x%20y.mp3"></audio>',
    ].join('');
    const { server, open } = book({ 'OEBPS/Text/t.xhtml': page, 'OEBPS/Audio/a.mp3': 'm', 'OEBPS/Text/v.webm': 'v', 'OEBPS/Text/o.ogv': 'o', 'OEBPS/Audio/b.ogg': 'b', 'OEBPS/Audio/c.m4a': 'c', 'OEBPS/Text/x y.mp3': 'x' });
    const loopback = await open();
    const source = surfaceSchemeSource(loopback.source, 'bq-surface://localhost');
    const onSurface = new ArchiveLoader(source, new TextDecoder().decode(server.resources.get('manifest0')), new RangedReader((url, init) => server.fetch(url.replace(source.resourceBaseURL, TEST_BASE), init)));
    const text = await onSurface.loadText('OEBPS/Text/t.xhtml');
    expect(text).toBe(
      [
        '<audio controls="controls" data-bq-stream="OEBPS/Audio/a.mp3"></audio>',
        `<video><source data-bq-stream='OEBPS/Text/v.webm' type='video/webm'/><source src="${TEST_BASE}r3"/></video>`,
        `<audio src="${TEST_BASE}r4"></audio><audio data-bq-stream="OEBPS/Audio/c.m4a"></audio><audio data-bq-stream="OEBPS/Text/x y.mp3"></audio>`,
      ].join(''),
    );
    // Its bytes through the surface, and the server's address should the
    // media source not take it.
    expect(onSurface.streamedEntry('OEBPS/Audio/a.mp3')).toEqual({ url: `${source.resourceBaseURL}r1`, size: 1, fallback: `${TEST_BASE}r1`, name: 'OEBPS/Audio/a.mp3' });
    expect(onSurface.streamedEntry('OEBPS/Audio/b.ogg')).toBeNull();
    expect(loopback.streamedEntry('OEBPS/Audio/a.mp3')).toBeNull();
  });

  it('keeps the fetched bytes for a sound too large to address directly', async () => {
    const page = '<audio src="big.mp3"></audio>';
    const { open } = book({ 't.xhtml': page, 'big.mp3': 'x'.repeat(600_000) }, false);
    expect(await (await open()).loadText('t.xhtml')).toBe(page);
  });

  it('hides the font obfuscation table, which the server has already applied', async () => {
    const { open } = book({ 'META-INF/encryption.xml': '<encryption/>' });
    expect(await (await open()).loadText('META-INF/encryption.xml')).toBeNull();
  });

  it('repairs a package document with a bare ampersand, and its navigation document', async () => {
    const opf = '<?xml version="1.0"?><package xmlns="http://www.idpf.org/2007/opf"><metadata><title>Tom & Jerry&hellip;</title></metadata>' +
      '<manifest><item id="nav" href="nav.xhtml" properties="nav" media-type="application/xhtml+xml"/></manifest></package>';
    const nav = '<html xmlns="http://www.w3.org/1999/xhtml"><body><nav>A &mdash; B & C</nav></body></html>';
    const { open } = book({ 'OEBPS/content.opf': opf, 'OEBPS/nav.xhtml': nav, 'OEBPS/ch.xhtml': '<p>a & b</p>' });
    const loader = await open();
    const repaired = await loader.loadText('OEBPS/content.opf');
    expect(repaired).toContain('Tom &amp; Jerry&#8230;');
    expect(await loader.loadText('OEBPS/nav.xhtml')).toContain('A &#8212; B &amp; C');
    // Content documents are the renderer's to parse.
    expect(await loader.loadText('OEBPS/ch.xhtml')).toBe('<p>a & b</p>');
  });
});

describe('repairXML', () => {
  it.each([
    ['a bare ampersand', '<t>a & b</t>', '<t>a &amp; b</t>'],
    ['named references', '<t>&nbsp;&copy;&middot;&amp;&lt;&eacute;</t>', '<t>&#160;&#169;&#183;&amp;&lt;&eacute;</t>'],
    ['numeric references', '<t>&#38;&#x26;</t>', '<t>&#38;&#x26;</t>'],
    ['CDATA, comments and processing instructions', '<t><![CDATA[a & b]]><!-- & --><?pi & ?>&</t>', '<t><![CDATA[a & b]]><!-- & --><?pi & ?>&amp;</t>'],
  ])('repairs %s', (_, text, repaired) => {
    expect(repairXML(text)).toBe(repaired);
  });

  it('leaves a file alone that declares its own entities', () => {
    expect(repairXML('<!DOCTYPE t [<!ENTITY x "y">]><t>&x; & </t>')).toBeNull();
  });
});
