// @vitest-environment happy-dom
import { describe, expect, it } from 'vitest';
import { addReadingSystem, kLayoutStyleAttribute, kReadingSystemFeatures, layoutStyleOf, readingSystemScript } from './reading_system';
import { transformDocumentText } from './section_transform';

// Runs the script as a document would, against a navigator and a chain of
// frames of its own.
function run(parentStyle: string | null, crossOrigin = false, ownStyle: string | null = null) {
  const navigator: Record<string, unknown> = {};
  const top = { document: { documentElement: { getAttribute: (n: string) => (n === kLayoutStyleAttribute ? parentStyle : null) } } } as any;
  top.parent = top;
  const surface = crossOrigin
    ? {
        get parent() {
          return top;
        },
        get document(): never {
          throw new DOMException('cross origin', 'SecurityError');
        },
      }
    : top;
  const frame = { parent: surface } as any;
  let removed = false;
  const document = { currentScript: { remove: () => (removed = true) }, documentElement: { getAttribute: (n: string) => (n === kLayoutStyleAttribute ? ownStyle : null) } };
  new Function('window', 'navigator', 'document', readingSystemScript())(frame, navigator, document);
  return { system: navigator.epubReadingSystem as any, removed };
}

describe('navigator.epubReadingSystem', () => {
  it('names the reader and its version, and removes its script', () => {
    const { system, removed } = run('paginated');
    expect(system.name).toBe('Brindle Quay');
    expect(system.version).toMatch(/^\d+\.\d+/);
    expect(Object.isFrozen(system)).toBe(true);
    expect(removed).toBe(true);
  });
  it.each([...kReadingSystemFeatures.map((f) => [f, true] as const), ['embedded-web-content', false] as const, ['hasOwnProperty', false] as const, ['', false] as const])('answers %s: %s', (feature, supported) => {
    expect(run('paginated').system.hasFeature(feature, '1.0')).toBe(supported);
  });
  it.each([
    ['paginated', 'paginated'],
    ['scrolling', 'scrolling'],
    [null, 'paginated'],
  ])('reads the layout %s from the surface as %s', (style, expected) => {
    expect(run(style).system.layoutStyle).toBe(expected);
  });
  it('stops at a frame of another origin', () => {
    expect(run('scrolling', true).system.layoutStyle).toBe('paginated');
  });
  // The surface page of a book whose scripts run is of another origin: the
  // surface keeps the layout on the book's own document.
  it('reads the layout the surface keeps on its own document first', () => {
    expect(run('paginated', true, 'scrolling').system.layoutStyle).toBe('scrolling');
  });
  it('maps the reader layouts', () => {
    expect([layoutStyleOf('scrolled'), layoutStyleOf('paginated')]).toEqual(['scrolling', 'paginated']);
  });
});

describe('addReadingSystem', () => {
  it.each([
    ['an XHTML head', 'application/xhtml+xml', '<html xmlns="http://www.w3.org/1999/xhtml"><head><title>t</title></head><body><script>book()</script></body></html>', 'head'],
    ['an SVG root', 'image/svg+xml', '<svg xmlns="http://www.w3.org/2000/svg"><script>book()</script><rect/></svg>', 'svg'],
  ])('puts the script first in %s, before the book scripts', (_, type, text, parent) => {
    const doc = new DOMParser().parseFromString(text, type as DOMParserSupportedType);
    addReadingSystem(doc);
    const scripts = Array.from(doc.getElementsByTagName('script'));
    expect(scripts).toHaveLength(2);
    expect(scripts[0].parentElement?.localName).toBe(parent);
    expect(scripts[0].parentElement?.firstElementChild).toBe(scripts[0]);
    expect(scripts[0].textContent).toContain('epubReadingSystem');
  });
  it('goes into the documents only while scripts run', async () => {
    const text = '<html xmlns="http://www.w3.org/1999/xhtml"><head><title>t</title></head><body><p>x</p></body></html>';
    expect(await transformDocumentText('application/xhtml+xml', text, { allowScripts: true })).toContain('epubReadingSystem');
    expect(await transformDocumentText('application/xhtml+xml', text, { allowScripts: false })).not.toContain('epubReadingSystem');
  });
});
