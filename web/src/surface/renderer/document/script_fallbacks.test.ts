// @vitest-environment happy-dom
import { describe, expect, it } from 'vitest';
import { bookPath, resolveSwitches, showScriptFallbacks } from './script_fallbacks';
import { transformDocumentText } from './section_transform';

const xhtml = (body: string) =>
  `<html xmlns="http://www.w3.org/1999/xhtml" xmlns:epub="http://www.idpf.org/2007/ops"><head><title>t</title></head><body>${body}</body></html>`;
const parse = (text: string) => new DOMParser().parseFromString(text, 'application/xhtml+xml');
const bodyOf = (doc: Document) =>
  new XMLSerializer()
    .serializeToString(doc.getElementsByTagName('body')[0])
    .replace(/ xmlns(:epub)?="[^"]*"/g, '')
    .replace(/^<body>|<\/body>$/g, '');

describe('bookPath', () => {
  it.each([
    ['OPS/text/a.xhtml', 'widget.xhtml', 'OPS/text/widget.xhtml'],
    ['OPS/text/a.xhtml', '../w/x%20y.xhtml#f', 'OPS/w/x y.xhtml'],
    ['a.xhtml', 'https://example.com/w.xhtml', null],
  ])('from %s, %s is %s', (base, href, path) => {
    expect(bookPath(base, href)).toBe(path);
  });
});

describe('showScriptFallbacks', () => {
  const scripted = new Set(['OPS/widget.xhtml']);
  // What the body holds after: its objects left, and its elements and text.
  it.each([
    ['an object embedding a scripted document', '<object data="widget.xhtml" type="application/xhtml+xml"><param name="a" value="1"/><p>fallback</p></object>', 0, 'p:fallback'],
    ['an object of a script type', '<object data="w.js" type="text/javascript">text only</object>', 0, 'text only'],
    ['nested objects, the inner one scripted too', '<object data="widget.xhtml"><object data="widget.xhtml"><p>inner</p></object></object>', 0, 'p:inner'],
    ['an object of an unscripted document', '<object data="plain.xhtml"><p>fallback</p></object>', 1, 'object,p:fallback'],
    ['a scripted object without fallback content', '<object data="widget.xhtml"><param name="a" value="1"/> </object>', 1, 'object,param'],
  ])('%s', (_, body, objects, shown) => {
    const doc = parse(xhtml(body));
    showScriptFallbacks(doc, 'OPS/chapter.xhtml', (p) => scripted.has(p));
    const b = doc.getElementsByTagName('body')[0];
    const names = Array.from(b.getElementsByTagName('*')).map((e) => e.localName);
    const text = b.textContent?.trim();
    expect(doc.getElementsByTagName('object')).toHaveLength(objects);
    expect([names.join(','), text].filter(Boolean).join(':')).toBe(shown);
  });
});

describe('resolveSwitches', () => {
  const sw = (cases: string) => `<p>before</p><epub:switch id="s">${cases}</epub:switch><p>after</p>`;
  it.each([
    ['the first case the web view renders', sw('<epub:case required-namespace="http://example.com/chem"><x/></epub:case><epub:case required-namespace="http://www.w3.org/1998/Math/MathML"><p>math</p></epub:case><epub:default><p>default</p></epub:default>'), '<p>before</p><p>math</p><p>after</p>'],
    ['the default when no case is rendered', sw('<epub:case required-namespace="http://example.com/chem"><x/></epub:case><epub:default><p>default</p></epub:default>'), '<p>before</p><p>default</p><p>after</p>'],
    ['nothing without a case or default', sw('<epub:case required-namespace="urn:x"><x/></epub:case>'), '<p>before</p><p>after</p>'],
  ])('shows %s', (_, body, shown) => {
    const doc = parse(xhtml(body));
    resolveSwitches(doc);
    expect(bodyOf(doc)).toBe(shown);
  });
});

describe('the section transform with scripts off', () => {
  it('shows the fallbacks of scripted content and resolves switches', async () => {
    const text = xhtml('<object data="widget.xhtml"><p>fallback</p></object>' + '<epub:switch><epub:case required-namespace="urn:x"><x/></epub:case><epub:default><p>default</p></epub:default></epub:switch><script>x()</script>');
    const out = parse(await transformDocumentText('application/xhtml+xml', text, { allowScripts: false, name: 'OPS/a.xhtml', isScripted: (p) => p === 'OPS/widget.xhtml' }));
    expect(bodyOf(out)).toBe('<p>fallback</p><p>default</p>');
  });
});
