// @vitest-environment happy-dom
import { describe, expect, it } from 'vitest';
import * as CFI from '../epub_cfi';
import { fb2SectionOfCFI, openFB2Book, type BlobURLs } from './fb2_book';
import { parseFB2Manifest } from '../source/manifests';
import { RangedReader } from '../source/ranged_fetch';
import { TEST_BASE, TestServer } from '../source/resource_server_test_support';

const xhtml = (body: string) =>
  `<html xmlns="http://www.w3.org/1999/xhtml"><head><link rel="stylesheet" data-fb2-style="1"/></head><body>${body}</body></html>`;

function fixture(large = true, styleSize = 5, legacy: [number, number] = [5, 5], first = '<p data-foliate-id="3">one</p><img data-fb2-resource="pic.png"/>', pictures: Record<string, Uint8Array> = {}) {
  const server = new TestServer();
  server.put('st', 'p{}  ');
  server.put('s0', xhtml(first));
  server.put('s1', xhtml('<p id="n1">note</p>'));
  server.put('im', 'PNG!');
  const manifest = {
    protocolVersion: 1,
    fb2Revision: 'fb2-publication-v1',
    format: 'fb2',
    metadata: { title: 'T' },
    style: { resourceId: 'st', size: styleSize },
    locationMap: { resourceId: 'lm', size: 2 },
    sections: [
      { resourceId: 's0', size: 200, id: 'a', legacyIndex: legacy[0], title: 'One', linear: null, ids: [], subitems: [{ label: 'Sub', anchor: 3 }] },
      { resourceId: 's1', size: 200, id: 'b', legacyIndex: legacy[1], title: 'Notes', linear: 'no', ids: ['n1'], subitems: [] },
    ],
    resources: [
      { resourceId: 'im', size: 4, key: 'pic.png', mediaType: 'image/png' },
      ...Object.entries(pictures).map(([key, bytes], i) => ({ resourceId: `p${i}`, size: server.put(`p${i}`, bytes) && bytes.length, key, mediaType: 'image/png' })),
    ],
    coverResourceId: 'im',
  };
  for (const s of manifest.sections) s.size = server.resources.get(s.resourceId)!.length;
  const created: Blob[] = [];
  const revoked: string[] = [];
  const urls: BlobURLs = {
    create: (blob) => (created.push(blob), `blob:test/${created.length}`),
    revoke: (url) => void revoked.push(url),
  };
  const source = server.source('fb2', JSON.stringify(manifest), large);
  return { server, manifest, created, revoked, open: () => openFB2Book(source, new RangedReader(server.fetch), urls) };
}

describe('the native FB2 book', () => {
  it('points the style and the images of a section at their addresses', async () => {
    const { open, created } = fixture();
    const book = await open();
    expect(await book.sections[0].load()).toBe('blob:test/1');
    const doc = await created[0].text();
    expect(created[0].type).toBe('application/xhtml+xml');
    expect(doc).toContain(`href="${TEST_BASE}st"`);
    expect(doc).toContain(`src="${TEST_BASE}im"`);
    expect(doc).toContain('crossorigin="anonymous"');
    // The document is made once until it is unloaded.
    expect(await book.sections[0].load()).toBe('blob:test/1');
  });

  // A picture of 20,000 by 20,000 pixels in a few kilobytes of Base64 took
  // the web process to 2.1 GB decoded, and one of 60,000 by 60,000 is not
  // drawn at all: each is shown missing, judged from its header.
  it('shows a picture too large to draw as missing', async () => {
    const be32 = (n: number) => [(n >>> 24) & 255, (n >>> 16) & 255, (n >>> 8) & 255, n & 255];
    const png = new Uint8Array([0x89, 0x50, 0x4e, 0x47, 13, 10, 26, 10, ...be32(13), 0x49, 0x48, 0x44, 0x52, ...be32(20000), ...be32(20000), 8, 6, 0, 0, 0]);
    const { open, created } = fixture(true, 5, [5, 5], '<img data-fb2-resource="huge.png"/><img data-fb2-resource="pic.png"/>', { 'huge.png': png });
    const book = await open();
    await book.sections[0].load();
    const doc = new DOMParser().parseFromString(await created[0].text(), 'application/xhtml+xml');
    expect(Array.from(doc.querySelectorAll('img'), (img) => img.getAttribute('src'))).toEqual(['data:,', `${TEST_BASE}im`]);
  });

  // The web view hyphenates such a run afresh for each line it breaks it
  // over: a 500,000-letter word held the reader until its page was ended.
  it('turns hyphens off around a run too long to hyphenate', async () => {
    const { open, created } = fixture(true, 5, [5, 5], `<p id="w">See ${'a'.repeat(500_000)}.</p><p id="s">Short words.</p>`);
    await (await open()).sections[0].load();
    const doc = new DOMParser().parseFromString(await created[0].text(), 'application/xhtml+xml');
    expect(doc.getElementById('w')!.getAttribute('style')).toMatch(/hyphens:\s*manual\s*!important/);
    expect(doc.getElementById('s')!.hasAttribute('style')).toBe(false);
  });

  it('fetches a large style as a blob when large addresses are not allowed, once per book', async () => {
    const f = fixture(false, 600_000);
    f.server.put('st', 'x'.repeat(600_000));
    const book = await f.open();
    await book.sections[0].load();
    await book.sections[1].load();
    expect(f.created.map((b) => b.type)).toEqual(['text/css', 'application/xhtml+xml', 'application/xhtml+xml']);
    book.sections[0].unload();
    expect(f.revoked).toEqual(['blob:test/2']);
    book.destroy();
    expect(f.revoked).toEqual(['blob:test/2', 'blob:test/3', 'blob:test/1']);
  });

  it('gives sections CFIs above the legacy range', async () => {
    const book = await fixture().open();
    expect(book.sections[1].cfi).toBe('epubcfi(/6/2000000004)');
  });

  it.each([
    ['a spine step of 1,000,000,002', 'epubcfi(/6/2000000006!/4/2)', 2],
    ['the legacy index 5', 'epubcfi(/6/12!/4)', 0],
  ])('the CFI with %s names its section', (_, cfi, index) => {
    const { manifest } = fixture();
    manifest.sections.push({ ...manifest.sections[1], id: 'c', resourceId: 's2', legacyIndex: 7 });
    const m = parseFB2Manifest(JSON.stringify(manifest), 'fb2');
    expect(fb2SectionOfCFI(m, cfi)).toBe(index);
  });

  it.each([['epubcfi(/6/2000000010!/4)'], ['epubcfi(/6/200!/4)']])('refuses the CFI %s that names no section', (cfi) => {
    const { manifest } = fixture();
    expect(() => fb2SectionOfCFI(parseFB2Manifest(JSON.stringify(manifest), 'fb2'), cfi)).toThrow('FB2 CFI section is invalid');
  });

  it('resolves the CFI of a place, a point or a range, back to that place in its section', async () => {
    const book = await fixture().open();
    const doc = new DOMParser().parseFromString(xhtml('<p>one</p><p>two <em>and</em> a half</p><p>three</p>'), 'application/xhtml+xml');
    const [, two, three] = Array.from(doc.querySelectorAll('p'));
    const point = doc.createRange();
    point.setStart(three.firstChild!, 2);
    const span = doc.createRange();
    span.setStart(two.firstChild!, 1);
    span.setEnd(two.lastChild!, 3);
    for (const range of [point, span]) {
      const cfi = CFI.joinIndir(book.sections[1].cfi, CFI.fromRange(range));
      const resolved = book.resolveCFI(cfi);
      expect(resolved.index).toBe(1);
      const found = resolved.anchor(doc) as Range;
      expect([found.startContainer, found.startOffset, found.endContainer, found.endOffset]).toEqual([range.startContainer, range.startOffset, range.endContainer, range.endOffset]);
    }
  });

  it.each([
    ['the part of the text a search hit names', [3, 4], 'fb2-section:4', 1],
    ['the first section of a part cut in two', [2, 2], 'fb2-section:2', 0],
    ['a part the book does not have', [3, 4], 'fb2-section:0', null],
  ] as const)('resolves %s to its section', async (_, legacy, href, index) => {
    const { open } = fixture(true, 5, [...legacy]);
    const book = await open();
    const resolved = book.resolveHref(href);
    expect(resolved ? resolved.index : null).toBe(index);
  });

  it('resolves hrefs by section index and anchor, and by element id', async () => {
    const { open } = fixture();
    const book = await open();
    const doc0 = new DOMParser().parseFromString(xhtml('<p data-foliate-id="3">x</p>'), 'application/xhtml+xml');
    const doc1 = new DOMParser().parseFromString(xhtml('<p id="n1">n</p>'), 'application/xhtml+xml');
    const a = book.resolveHref('0#3')!;
    expect(a.index).toBe(0);
    expect((a.anchor(doc0) as Element).textContent).toBe('x');
    const b = book.resolveHref('#n1')!;
    expect(b.index).toBe(1);
    expect((b.anchor(doc1) as Element).textContent).toBe('n');
    expect(book.resolveHref('#missing')).toBeNull();
    expect(book.toc).toEqual([
      { label: 'One', href: '0', subitems: [{ label: 'Sub', href: '0#3' }] },
      { label: 'Notes', href: '1', subitems: undefined },
    ]);
    expect(book.splitTOCHref('0#3')).toEqual(['a', '3']);
    expect(book.isExternal('https://x')).toBe(true);
    expect(book.isExternal('0#3')).toBe(false);
    const cover = await book.getCover();
    expect(cover?.type).toBe('image/png');
  });
});
