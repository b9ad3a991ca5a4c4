// @vitest-environment happy-dom
import { describe, expect, it } from 'vitest';
import { keepParsed, takeParsed } from './parsed_text';
import { prepareSectionDocument, transformDocumentText } from './section_transform';
import { keepScriptSources } from '../formats/archive_loader';

const page = (body: string) => `<html xmlns="http://www.w3.org/1999/xhtml"><head><title>t</title></head><body>${body}</body></html>`;

describe('transformDocumentText', () => {
  // The back end watches a book's page only once a document with scripts of
  // its own is shown with scripts allowed: a long book without any is never
  // taken for a runaway script.
  it.each([
    ['a chapter without scripts', page('<h1>Geography</h1><p>Text.</p>'.repeat(200)), true, false],
    ['a chapter with a script', page('<p>Text.</p><script>for(;;);</script>'), true, true],
    ['a chapter with a handler', page('<p onclick="go()">Tap</p>'), true, true],
    ['a chapter with a script, scripts off', page('<script>for(;;);</script>'), false, false],
    ['a document the parser refuses, with a script', '<html xmlns="http://www.w3.org/1999/xhtml"><body><script>for(;;);</script><p>unclosed</body></html>', true, true],
    ['a document the parser refuses, without scripts', '<html xmlns="http://www.w3.org/1999/xhtml"><body><p>unclosed</body></html>', true, false],
  ])('%s: allowed %s, told %s', async (_, text, allowScripts, told) => {
    let times = 0;
    await transformDocumentText('application/xhtml+xml', text, { allowScripts, carriesScripts: () => void times++ });
    expect(times).toBe(told ? 1 : 0);
  });
});

// With scripts off, no handler attribute and no "javascript:" address is
// left, however the markup writes it; a chapter whose text shows none is
// not walked for them, and keeps every attribute it has.
describe('the handlers of a document shown with scripts off', () => {
  const handlers = (doc: Document) =>
    Array.from(doc.querySelectorAll('*')).flatMap((el) =>
      el.getAttributeNames().filter((name) => name.toLowerCase().startsWith('on') || /^\s*javascript:/i.test(el.getAttribute(name) ?? '')),
    );
  it.each([
    ['a handler', '<p onclick="go()">Tap</p>'],
    ['a handler in capitals after a line break', '<p class="c"\nONMOUSEOVER = "go()">Tap</p>'],
    ['a link to a script', '<a href="javascript:go()">Tap</a>'],
    ['a link to a script in other letters, after spaces', '<a href="  JavaScript:go()">Tap</a>'],
    ['a link to a script spelt with a character reference', '<a href="&#106;avascript:go()">Tap</a>'],
    ['a picture\'s link to a script', '<svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink"><a xlink:href="javascript:go()"><text>Tap</text></a></svg>'],
  ])('%s is taken out', async (_, body) => {
    const type = 'application/xhtml+xml';
    const parsedBefore = new DOMParser().parseFromString(page(body), type);
    expect(handlers(parsedBefore).length).toBeGreaterThan(0);
    const out = await transformDocumentText(type, page(body), { allowScripts: false });
    const doc = new DOMParser().parseFromString(out, type);
    expect(handlers(doc)).toEqual([]);
    expect(doc.body.textContent).toContain('Tap');
  });

  it('keeps the attributes of a chapter that has none', async () => {
    const body = '<p class="one" id="on" data-note="on time">Once on a time, one = two.</p><a href="ch2.xhtml#on">On</a>';
    const out = await transformDocumentText('application/xhtml+xml', page(body), { allowScripts: false });
    const doc = new DOMParser().parseFromString(out, 'application/xhtml+xml');
    expect(['class', 'id', 'data-note'].map((name) => doc.querySelector('p')!.getAttribute(name))).toEqual(['one', 'on', 'on time']);
    expect(doc.querySelector('a')!.getAttribute('href')).toBe('ch2.xhtml#on');
  });
});

// A chapter's loader has parsed its text to check it is well-formed; the
// transform that follows takes that document, once and for that text only,
// rather than parse the text again.
describe('a document its loader parsed', () => {
  const chapter = page('<p>Kept.</p><script>go()</script>');
  it.each([
    { name: 'the same text as XHTML', text: chapter, type: 'application/xhtml+xml', taken: true },
    { name: 'another text', text: page('<p>Other.</p>'), type: 'application/xhtml+xml', taken: false },
    { name: 'the same text as HTML', text: chapter, type: 'text/html', taken: false },
  ])('$name', async ({ text, type, taken }) => {
    const parsed = new DOMParser().parseFromString(chapter, 'application/xml');
    keepParsed(chapter, parsed);
    const made = (await prepareSectionDocument(type, text, { allowScripts: false }, true)) as Document;
    expect(made === parsed).toBe(taken);
    // transformed all the same: its scripts are gone, its text is its own
    expect(made.getElementsByTagName('script').length).toBe(0);
    expect(made.getElementsByTagName('p')[0]?.textContent).toBe(text === chapter ? 'Kept.' : 'Other.');
    // given once: a second transform of the text parses it anew
    const again = (await prepareSectionDocument(type, text, { allowScripts: false }, true)) as Document;
    expect(again).not.toBe(parsed);
    expect(takeParsed(chapter)).toBe(taken ? null : parsed);
  });
});

describe('a scripted document with scripts allowed', () => {
  const files: Record<string, string> = {
    'OEBPS/js/x.js': "document.title = 'ran';",
    'OEBPS/js/end.js': "var s = '</script><p>after</p>';",
    'OEBPS/up.js': 'var up = 1 < 2 && true;',
  };
  const loadText = async (path: string) => files[path] ?? null;
  const parse = (type: string, text: string) => new DOMParser().parseFromString(text, type as DOMParserSupportedType);
  const scripts = (doc: Document) => Array.from(doc.getElementsByTagName('script')).filter((s) => !s.textContent?.includes('epubReadingSystem'));

  it.each([
    ['a file beside the page', '<script src="js/x.js"></script>', [["document.title = 'ran';", null]]],
    ['a file up a folder, with markup characters', '<script type="text/javascript"\n src="../OEBPS/up.js"></script>', [['var up = 1 < 2 && true;', null]]],
    ['a file the book does not hold', '<script src="js/none.js"></script>', [['', 'js/none.js']]],
    ['an address outside the book', '<script src="https://example.com/x.js"></script>', [['', 'https://example.com/x.js']]],
    ['a module', '<script type="module" src="js/x.js"></script>', [['', 'js/x.js']]],
    ['files and inline scripts, in order', '<script src="js/x.js"></script><script>var b = 2;</script><script src="../OEBPS/up.js"></script>', [["document.title = 'ran';", null], ['var b = 2;', null], ['var up = 1 < 2 && true;', null]]],
  ])('%s: each script holds the text it runs', async (_, body, wanted) => {
    for (const type of ['application/xhtml+xml', 'text/html']) {
      // The loader keeps the addresses aside; the renderer's own rewriting of
      // addresses comes between and leaves them alone.
      const out = await transformDocumentText(type, keepScriptSources(page(body)), { allowScripts: true, name: 'OEBPS/page.xhtml', loadText });
      expect(scripts(parse(type, out)).map((s) => [s.textContent, s.getAttribute('src')])).toEqual(wanted);
      expect(out).not.toContain('data-bq-script-src');
    }
  });

  it.each([
    ['<script src="a.js"></script>', '<script data-bq-script-src="a.js"></script>'],
    ['<svg:script xlink:href="a.js"/>', '<svg:script data-bq-script-src-xlink="a.js"/>'],
    ['<img data-src="a.png" src="b.png"/><noscript src="x"></noscript>', '<img data-src="a.png" src="b.png"/><noscript src="x"></noscript>'],
  ])('the loader keeps the address of %s aside', (text, kept) => {
    expect(keepScriptSources(text)).toBe(kept);
  });

  it('keeps a file text that holds a script end tag inside its script in HTML', async () => {
    const out = await transformDocumentText('text/html', keepScriptSources(page('<script src="js/end.js"></script><p id="p">page</p>')), { allowScripts: true, name: 'OEBPS/page.xhtml', loadText });
    const doc = parse('text/html', out);
    expect(scripts(doc)).toHaveLength(1);
    expect(doc.querySelectorAll('p')).toHaveLength(1);
  });

  it('leaves script files alone with scripts off (they are removed)', async () => {
    const out = await transformDocumentText('application/xhtml+xml', keepScriptSources(page('<script src="js/x.js"></script>')), { allowScripts: false, name: 'OEBPS/page.xhtml', loadText });
    expect(out).not.toContain('script');
  });

  it.each([
    ['a frame', '<iframe src="inner.xhtml"></iframe>', 'allow-scripts'],
    ['a frame asking for the page origin', '<iframe src="inner.xhtml" sandbox="allow-scripts allow-same-origin allow-top-navigation allow-popups"></iframe>', 'allow-scripts'],
    ['a frame sandboxed without scripts', '<iframe src="inner.xhtml" sandbox=""></iframe>', ''],
    ['a frame with forms', '<iframe src="inner.xhtml" sandbox="allow-forms ALLOW-SAME-ORIGIN"></iframe>', 'allow-forms'],
  ])('%s runs in a context of its own', async (_, body, sandbox) => {
    const out = await transformDocumentText('application/xhtml+xml', page(body), { allowScripts: true, name: 'OEBPS/page.xhtml', loadText });
    expect(parse('application/xhtml+xml', out).querySelector('iframe')!.getAttribute('sandbox')).toBe(sandbox);
  });

  it.each([
    ['an object of a document', '<object id="o" class="c" data="inner.xhtml" type="application/xhtml+xml" width="500" height="70">fallback</object>', 'iframe', 'inner.xhtml'],
    ['an object of a picture', '<object data="inner.svg" type="image/svg+xml; charset=utf-8" width="500" height="70"/>', 'iframe', 'inner.svg'],
    ['an embed of a document', '<embed src="inner.xhtml" type="text/html" width="500" height="70"/>', 'iframe', 'inner.xhtml'],
    ['an object of an image', '<object data="a.png" type="image/png" width="500" height="70">fallback</object>', 'object', null],
  ])('%s runs in a frame of its own', async (_, body, element, src) => {
    const out = await transformDocumentText('application/xhtml+xml', page(body), { allowScripts: true, name: 'OEBPS/page.xhtml', loadText });
    const el = parse('application/xhtml+xml', out).body.firstElementChild!;
    expect(el.localName).toBe(element);
    if (element !== 'iframe') return;
    expect([el.getAttribute('src'), el.getAttribute('sandbox'), el.getAttribute('width'), el.getAttribute('height'), el.textContent]).toEqual([src, 'allow-scripts', '500', '70', '']);
  });
});

describe('a page that refreshes', () => {
  it.each([true, false])('stays where it is, scripts allowed: %s', async (allowScripts) => {
    const page = '<html xmlns="http://www.w3.org/1999/xhtml"><head><meta http-equiv="Refresh" content="0;url=other.xhtml"/><meta charset="utf-8"/></head><body><p>x</p></body></html>';
    const out = await transformDocumentText('application/xhtml+xml', page, { allowScripts });
    expect(out).not.toMatch(/refresh/i);
    expect(out).toContain('charset');
  });
});
