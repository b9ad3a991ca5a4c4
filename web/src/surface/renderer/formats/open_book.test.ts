import { describe, expect, it } from 'vitest';
import { openErrorCode } from './open_error';
import { declaredDirection, isRightToLeftLanguage, markRoll, markSectionLayouts, openBook, pageByContentDirection, pageByLanguage } from './open_book';

const file = (bytes: Uint8Array | string, name: string, type = '') => new File([bytes as BlobPart], name, { type });
const mobiBytes = () => {
  const b = new Uint8Array(100);
  b.set(new TextEncoder().encode('BOOKMOBI'), 60);
  return b;
};

describe('openBook', () => {
  it.each([
    ['a ZIP file', file('PK\x03\x04rest', 'b.epub'), 'ZIP archive requires a native archive source', 'unsupported_format'],
    ['a MOBI file', file(mobiBytes(), 'b.mobi'), 'MOBI requires a native resource source', 'unsupported_format'],
    ['an FB2 file by name', file('<FictionBook/>', 'b.fb2'), 'FB2 requires a native resource source', 'unsupported_format'],
    ['an FB2 file by type', file('<FictionBook/>', 'b', 'application/x-fictionbook+xml'), 'FB2 requires a native resource source', 'unsupported_format'],
    ['an empty file', file('', 'b.txt'), 'File not found', 'not_found'],
    ['a text file', file('hello', 'b.txt'), 'File type not supported', 'unsupported_format'],
    ['nothing', null, 'File not found', 'not_found'],
  ])('refuses %s under the code the reader says it by', async (_, input, message, code) => {
    const refused = await openBook(input).catch((error: unknown) => error);
    expect(refused).toBeInstanceOf(Error);
    expect((refused as Error).message).toBe(message);
    expect(openErrorCode(refused)).toBe(code);
  });

  it('opens a PDF through the adapter module', async () => {
    const pdf = file('%PDF-1.7', 'b.pdf');
    const book = await openBook(pdf, { fetch, importPDF: async () => ({ makePDF: async (f: Blob) => ({ opened: f }) }) });
    expect(book).toEqual({ opened: pdf });
  });

  it.each([
    [{ other: 1, another: 2 }, 'exports=another,other'],
    [{}, 'exports=none'],
  ])('names the exports of a PDF module without makePDF', async (module, names) => {
    await expect(openBook(file('%PDF-1.7', 'b.pdf'), { fetch, importPDF: async () => module })).rejects.toThrow(
      `READER_PDF_MODULE_INVALID: makePDF export is unavailable (${names})`,
    );
  });

  it('fails on an address that does not answer', async () => {
    const answering = (status: number, statusText: string) => async () => new Response('', { status, statusText });
    const gone = await openBook('http://127.0.0.1:1/b.epub', { fetch: answering(404, 'Not Found') }).catch((error: unknown) => error);
    expect([(gone as Error).message, openErrorCode(gone)]).toEqual(['404 Not Found', 'not_found']);
    const broken = await openBook('http://127.0.0.1:1/b.epub', { fetch: answering(500, 'Server Error') }).catch((error: unknown) => error);
    expect([(broken as Error).message, openErrorCode(broken)]).toEqual(['500 Server Error', 'unexpected']);
  });
});

describe('markSectionLayouts', () => {
  const book = (spine: Array<{ idref: string; properties?: string[] }>, known: string[]) => ({
    sections: spine.filter((s) => known.includes(s.idref)).map((s) => ({ id: s.idref }) as Record<string, unknown>),
    resources: { spine, getItemByID: (id: string) => (known.includes(id) ? { id } : null) },
  });

  it('marks the items the package overrides to reflow or to fixed pages, past an item missing from the manifest', () => {
    const b = markSectionLayouts(
      book(
        [{ idref: 'p1' }, { idref: 'gone', properties: ['rendition:layout-reflowable'] }, { idref: 'p2', properties: ['rendition:layout-reflowable', 'rendition:page-spread-left'] }, { idref: 'p3', properties: ['rendition:layout-pre-paginated'] }],
        ['p1', 'p2', 'p3'],
      ),
    );
    expect(b.sections.map((s) => [s.id, s.layout ?? null])).toEqual([['p1', null], ['p2', 'reflowable'], ['p3', 'pre-paginated']]);
  });

  it('leaves a book without a spine alone', () => {
    expect(markSectionLayouts({ sections: [{}] })).toEqual({ sections: [{}] });
  });
});

describe('markRoll', () => {
  const FIXED = 'rendition:layout-pre-paginated';
  const REFLOW = 'rendition:layout-reflowable';
  const ROLL = 'rendition:flow-scrolled-continuous';
  // A book of three pages with the package's rendition and each itemref's
  // properties; `linear` "no" marks the second page left out of the order.
  const book = (rendition: Record<string, string>, properties: string[][], secondLinear = 'yes') => {
    const spine = properties.map((p, i) => ({ idref: `p${i}`, properties: p }));
    return markRoll(
      markSectionLayouts({
        rendition: { ...rendition },
        sections: spine.map((s, i) => ({ id: s.idref, linear: i === 1 ? secondLinear : 'yes' }) as Record<string, unknown>),
        resources: { spine, getItemByID: (id: string) => ({ id }) },
      }),
    ).rendition;
  };
  const fixed = { layout: 'pre-paginated' };
  const rolled = { layout: 'pre-paginated', flow: 'scrolled-continuous' };

  it.each([
    ['the package asks for both', rolled, [[], [], []], 'yes', rolled],
    ['each itemref asks for the scroll', fixed, [[ROLL], [ROLL], [ROLL]], 'yes', rolled],
    ['each itemref is fixed and asks for the scroll', {}, [[FIXED, ROLL], [FIXED, ROLL], [FIXED, ROLL]], 'yes', rolled],
    ['the package asks for the scroll of pages each fixed', { flow: 'scrolled-continuous' }, [[FIXED], [FIXED], [FIXED]], 'yes', rolled],
    ['a page left out of the order asks for neither', fixed, [[ROLL], [], [ROLL]], 'no', rolled],
    ['one page asks for pages', rolled, [[], ['rendition:flow-paginated'], []], 'yes', rolled],
    ['one itemref asks for no scroll', fixed, [[ROLL], [], [ROLL]], 'yes', fixed],
    ['one page reflows', fixed, [[ROLL], [REFLOW, ROLL], [ROLL]], 'yes', fixed],
    ['a reflowable book asks for the scroll', { flow: 'scrolled-continuous' }, [[], [], []], 'yes', { flow: 'scrolled-continuous' }],
    ['one page of a reflowable book is not fixed', { flow: 'scrolled-continuous' }, [[FIXED], [], [FIXED]], 'yes', { flow: 'scrolled-continuous' }],
  ])('%s: read with %j', (_, rendition, properties, secondLinear, expected) => {
    expect(book(rendition, properties, secondLinear)).toEqual(expected);
  });
});

describe('pageByLanguage', () => {
  it.each([
    ['ar', true],
    ['he-IL', true],
    ['fa', true],
    ['ur_PK', true],
    ['az-Arab', true],
    ['ku-Arab-IQ', true],
    ['az-Latn', false],
    ['en', false],
    ['ja', false],
    ['', false],
  ])('%s is written right to left: %s', (tag, rtl) => {
    expect(isRightToLeftLanguage(tag)).toBe(rtl);
  });

  it.each([
    [undefined, ['ar'], 'rtl'],
    ['default', ['he', 'en'], 'rtl'],
    ['', 'fa', 'rtl'],
    ['ltr', ['ar'], 'ltr'],
    ['rtl', ['en'], 'rtl'],
    [undefined, ['en', 'ar'], undefined],
    ['default', undefined, 'default'],
  ])('a book with progression %s and languages %j pages %s', (dir, language, paged) => {
    expect(pageByLanguage({ dir, metadata: { language } }).dir).toBe(paged);
  });
});

describe('pageByContentDirection', () => {
  it.each([
    ['<html xmlns="http://www.w3.org/1999/xhtml" dir="rtl"><head/><body>', 'rtl'],
    ["<html><head></head><body class='x' dir='RTL'>", 'rtl'],
    ['<html dir="rtl"><head></head><body dir="ltr">', 'ltr'],
    ['<h:html xmlns:h="http://www.w3.org/1999/xhtml"><h:body dir="rtl">', 'rtl'],
    ['<html><head><meta name="dir" content="rtl"/></head><body>', null],
    ['<html data-dir="rtl"><body><p dir="rtl">', null],
    ['<html><head></head><body><div dir="rtl">', null],
    ['<html><head><style>html { writing-mode: vertical-rl; }</style></head><body>', 'rtl'],
    ['<html dir="ltr"><head><style>p {} html, body { -epub-writing-mode: vertical-rl }</style></head><body>', 'rtl'],
    ['<html><head></head><body style="writing-mode: vertical-rl">', 'rtl'],
    ['<html><head><style>.tate { writing-mode: vertical-rl }</style></head><body>', null],
    ['<html><head><style>html { writing-mode: vertical-lr }</style></head><body>', null],
    ['<html><head></head><body><p style="writing-mode: vertical-rl">html { writing-mode: vertical-rl }</p>', null],
  ])('%s declares %s', (text, dir) => {
    expect(declaredDirection(text)).toBe(dir);
  });

  const texts: Record<string, string> = {
    'cover.xhtml': '<html><body><img src="c.png"/></body></html>',
    'ar.xhtml': '<html dir="rtl"><body>',
    'en.xhtml': '<html dir="ltr"><body>',
  };
  const load = async (name: string) => texts[name] ?? null;
  const sections = (...ids: string[]) => ids.map((id) => ({ id }));

  it.each([
    [undefined, ['cover.xhtml', 'ar.xhtml'], 'rtl'],
    ['default', ['ar.xhtml'], 'rtl'],
    [undefined, ['en.xhtml', 'ar.xhtml'], undefined],
    ['ltr', ['ar.xhtml'], 'ltr'],
    [undefined, ['cover.xhtml', 'cover.xhtml', 'cover.xhtml', 'ar.xhtml'], undefined],
    [undefined, ['missing.xhtml', 'ar.xhtml'], 'rtl'],
  ])('a book with progression %s and documents %j pages %s', async (dir, ids, paged) => {
    expect((await pageByContentDirection({ dir, sections: sections(...ids) }, load)).dir).toBe(paged ?? dir);
  });

  // The package's language pages a book of fixed pages whose documents
  // declare no direction; a reflowable one's pages go as their text does.
  it.each([
    ['he', undefined, ['cover.xhtml', 'en.xhtml'], undefined],
    ['he', undefined, ['cover.xhtml'], undefined],
    ['he', 'pre-paginated', ['cover.xhtml'], 'rtl'],
    ['he', 'pre-paginated', [], 'rtl'],
    ['he', 'pre-paginated', ['en.xhtml'], undefined],
    ['en', 'pre-paginated', ['cover.xhtml'], undefined],
    ['en', undefined, ['cover.xhtml', 'ar.xhtml'], 'rtl'],
  ])('a book in %s laid out %s with documents %j pages %s', async (language, layout, ids, paged) => {
    const book = { metadata: { language: [language] }, rendition: layout ? { layout } : {}, sections: sections(...ids) };
    expect((await pageByContentDirection(book, load)).dir).toBe(paged);
  });

  it('skips documents left out of the reading order', async () => {
    const book = { sections: [{ id: 'ar.xhtml', linear: 'no' }, { id: 'en.xhtml' }] };
    expect((await pageByContentDirection(book, load)).dir).toBeUndefined();
  });
});
