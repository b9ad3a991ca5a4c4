// @vitest-environment happy-dom
import { describe, expect, it } from 'vitest';
import { applyFallbacks, manifestItems, rewriteSpineFallbacks, spineFallback, withSpineFallbacks } from './manifest_fallbacks';

const opfText = (items: string, spine: string) =>
  `<?xml version="1.0"?><package xmlns="http://www.idpf.org/2007/opf" version="3.0"><metadata/><manifest>${items}</manifest><spine>${spine}</spine></package>`;
const item = (id: string, type: string, fallback?: string) => `<item id="${id}" href="${id}.x" media-type="${type}"${fallback ? ` fallback="${fallback}"` : ''}/>`;
const parse = (text: string) => new DOMParser().parseFromString(text, 'application/xml');

describe('spineFallback', () => {
  const items = manifestItems(
    parse(
      opfText(
        [
          item('page', 'application/xhtml+xml'),
          item('html', 'text/html'),
          item('json', 'application/json', 'xml'),
          item('xml', 'application/xml', 'svg'),
          item('svg', 'image/svg+xml'),
          item('custom', 'application/x-custom+xml; charset=utf-8', 'page'),
          item('loopA', 'application/json', 'loopB'),
          item('loopB', 'application/xml', 'loopA'),
          item('dead', 'application/json', 'gone'),
          item('bare', 'application/json'),
          item('png', 'image/png'),
          item('pngDoc', 'image/png', 'page'),
          item('jpegDoc', 'image/JPEG', 'gifDoc'),
          item('gifDoc', 'image/gif', 'webpDoc'),
          item('webpDoc', 'image/webp', 'page'),
          item('Upper', 'Application/XHTML+XML'),
        ].join(''),
        '',
      ),
    ),
  );
  it.each([
    ['an XHTML document', 'page', null],
    ['a document whose type is in capitals', 'Upper', null],
    ['HTML, shown as before', 'html', null],
    ['a raster image with no fallback, shown as before', 'png', null],
    ['an item missing from the manifest', 'nothing', null],
    ['JSON falling back through XML to SVG', 'json', { use: 'svg' }],
    ['a custom +xml type with parameters', 'custom', { use: 'page' }],
    ['a PNG with a document in its chain, shown as the image', 'pngDoc', null],
    ['a JPEG (type in capitals) with a document in its chain', 'jpegDoc', null],
    ['a GIF with a document in its chain', 'gifDoc', null],
    ['a WebP with a document in its chain', 'webpDoc', null],
    ['a chain that loops', 'loopA', { broken: 'loop', mediaType: 'application/json' }],
    ['a chain to an item that is not there', 'dead', { broken: 'no-core', mediaType: 'application/json' }],
    ['a foreign type with no fallback', 'bare', { broken: 'no-core', mediaType: 'application/json' }],
  ])('%s', (_, idref, expected) => {
    expect(spineFallback(items, idref)).toEqual(expected);
  });
});

describe('spineFallback of a scripted document', () => {
  const scripted = (id: string, fallback?: string) => `<item id="${id}" href="${id}.x" media-type="application/xhtml+xml" properties="nav scripted"${fallback ? ` fallback="${fallback}"` : ''}/>`;
  const items = manifestItems(
    parse(
      opfText(
        [
          scripted('widget', 'plain'),
          item('plain', 'application/xhtml+xml'),
          scripted('viaImage', 'png'),
          item('png', 'image/png', 'plain'),
          scripted('twice', 'widget'),
          scripted('alone'),
          scripted('loopA', 'loopB'),
          scripted('loopB', 'loopA'),
          scripted('toMissing', 'gone'),
        ].join(''),
        '',
      ),
    ),
  );
  it.each([
    ['its fallback document', 'widget', { use: 'plain' }],
    ['the first unscripted document past an image', 'viaImage', { use: 'plain' }],
    ['past another scripted document', 'twice', { use: 'plain' }],
    ['itself without a fallback', 'alone', null],
    ['itself when its chain holds only scripted documents that loop', 'loopA', null],
    ['itself when its fallback is missing', 'toMissing', null],
  ])('with scripts off reads as %s', (_, idref, expected) => {
    expect(spineFallback(items, idref, false)).toEqual(expected);
  });
  it('with scripts running reads as itself', () => {
    expect(spineFallback(items, 'widget', true)).toBeNull();
    expect(spineFallback(items, 'widget')).toBeNull();
  });
  it('is read as its fallback in the package only while scripts are off', () => {
    const text = opfText(scripted('widget', 'plain') + item('plain', 'application/xhtml+xml'), '<itemref idref="widget"/>');
    const idref = (t: string) => parse(t).getElementsByTagName('itemref')[0].getAttribute('idref');
    expect(idref(rewriteSpineFallbacks(text, false))).toBe('plain');
    expect(rewriteSpineFallbacks(text, true)).toBe(text);
  });
});

describe('rewriteSpineFallbacks', () => {
  it('points each spine item at its fallback document and keeps the rest', () => {
    const text = opfText(item('json', 'application/json', 'page') + item('page', 'application/xhtml+xml') + item('two', 'application/xhtml+xml'), '<itemref idref="json" id="r1"/><itemref idref="two"/>');
    const refs = Array.from(parse(rewriteSpineFallbacks(text)).getElementsByTagName('itemref')).map((r) => [r.getAttribute('idref'), r.getAttribute('id')]);
    expect(refs).toEqual([
      ['page', 'r1'],
      ['two', null],
    ]);
  });
  it.each([
    ['a package with nothing to change', opfText(item('page', 'application/xhtml+xml'), '<itemref idref="page"/>')],
    ['a package that does not parse', '<package><spine><itemref idref="json">'],
  ])('returns the very text of %s', (_, text) => {
    expect(rewriteSpineFallbacks(text)).toBe(text);
  });

  it('applies to the package that container.xml names, and only to it', async () => {
    const pkg = opfText(item('json', 'application/json', 'page') + item('page', 'application/xhtml+xml'), '<itemref idref="json"/>');
    const files: Record<string, string> = {
      'META-INF/container.xml': '<container xmlns="urn:oasis:names:tc:opendocument:xmlns:container"><rootfiles><rootfile full-path="OPS/book.pkg" media-type="application/oebps-package+xml"/></rootfiles></container>',
      'OPS/book.pkg': pkg,
      'OPS/other.opf': pkg,
    };
    const loader = withSpineFallbacks({ loadText: async (name: string) => files[name] ?? null, extra: 1 });
    expect(loader.extra).toBe(1);
    await loader.loadText('META-INF/container.xml');
    expect(await loader.loadText('OPS/other.opf')).toBe(pkg);
    expect(await loader.loadText('OPS/book.pkg')).toContain('idref="page"');
  });
});

describe('applyFallbacks', () => {
  // A book as the parser gives it: the spine items found in the manifest
  // are its sections, in order.
  function bookOf(items: string, spine: string[]) {
    const opf = parse(opfText(items, spine.map((id) => `<itemref idref="${id}"/>`).join('')));
    const manifest = Array.from(opf.getElementsByTagName('item')).map((e) => ({ id: e.getAttribute('id')!, href: `OPS/${e.getAttribute('href')}` }));
    const known = (id: string) => manifest.find((m) => m.id === id);
    const sections = spine.filter(known).map((id) => ({ id: known(id)!.href, load: async () => `blob:${id}` }) as Record<string, any>);
    return { sections, transformTarget: new EventTarget(), resources: { opf, manifest, spine: spine.map((idref) => ({ idref })), getItemByID: known } };
  }

  it('makes a spine item whose chain loops fail to load with the cause, past an item missing from the manifest', async () => {
    const book = applyFallbacks(bookOf(item('a', 'application/xhtml+xml') + item('loop', 'application/json', 'loop'), ['a', 'gone', 'loop']), async () => null);
    await expect(book.sections[0].load()).resolves.toBe('blob:a');
    await expect(book.sections[1].load()).rejects.toThrow('OPS/loop.x (application/json): its fallback chain loops');
    const doc = await book.sections[1].createDocument();
    expect(doc.body.textContent).toBe('');
  });

  it('serves a foreign image as the first core image of its chain', async () => {
    const items = item('a', 'application/xhtml+xml') + item('psd', 'image/vnd.adobe.photoshop', 'tiff') + item('tiff', 'image/tiff', 'png') + item('png', 'image/png');
    const loads: string[] = [];
    const book = applyFallbacks(bookOf(items, ['a']), async (href) => (loads.push(href), new Blob(['PNG'])));
    const send = (name: string) => {
      const detail = { name, data: 'original', type: 'image/tiff' };
      book.transformTarget.dispatchEvent(new CustomEvent('data', { detail }));
      return Promise.all([detail.data, detail.type]);
    };
    const [data, type] = await send('OPS/psd.x');
    expect([await (data as Blob).text(), type]).toEqual(['PNG', 'image/png']);
    expect(loads).toEqual(['OPS/png.x']);
    expect(await send('OPS/a.x')).toEqual(['original', 'image/tiff']);
  });

  it('keeps a foreign image whose fallback cannot be read', async () => {
    const book = applyFallbacks(bookOf(item('a', 'application/xhtml+xml') + item('psd', 'image/x-psd', 'png') + item('png', 'image/png'), ['a']), async () => null);
    const detail = { name: 'OPS/psd.x', data: 'original', type: 'image/x-psd' };
    book.transformTarget.dispatchEvent(new CustomEvent('data', { detail }));
    expect(await Promise.all([detail.data, detail.type])).toEqual(['original', 'image/x-psd']);
  });
});
