// @vitest-environment happy-dom
import { describe, expect, it } from 'vitest';
import { dropGivenLanguage } from './own_language';
import { transformDocumentText } from './section_transform';

const XHTML = 'application/xhtml+xml';

// A document prepared as the renderer prepares it, then given a language and
// direction the way the view gives them (only where the root has none).
async function loaded(rootAttributes: string, type = XHTML): Promise<Document> {
  const text =
    type === XHTML
      ? `<html xmlns="http://www.w3.org/1999/xhtml"${rootAttributes}><head><title>t</title></head><body><p>Quoted</p></body></html>`
      : `<!DOCTYPE html><html${rootAttributes}><head><title>t</title></head><body><p>Quoted</p></body></html>`;
  const prepared = await transformDocumentText(type, text, { allowScripts: false });
  const doc = new DOMParser().parseFromString(prepared, type as DOMParserSupportedType);
  const root = doc.documentElement as HTMLElement;
  root.lang ||= 'he';
  root.dir ||= 'rtl';
  return doc;
}

describe('a document keeps only the language and direction it declares', () => {
  it.each([
    ['neither', '', XHTML, null, null],
    ['neither, as HTML', '', 'text/html', null, null],
    ['a language', ' lang="en"', XHTML, 'en', null],
    ['an XML language', ' xml:lang="en"', XHTML, null, null],
    ['a direction', ' dir="ltr"', XHTML, null, 'ltr'],
    ['both', ' lang="ar" dir="rtl"', XHTML, 'ar', 'rtl'],
  ])('a root that declares %s', async (_, attributes, type, lang, dir) => {
    const doc = await loaded(attributes, type);
    dropGivenLanguage(doc);
    const root = doc.documentElement;
    expect(root.getAttribute('lang')).toBe(lang);
    expect(root.getAttribute('dir')).toBe(dir);
    expect(root.getAttributeNames().filter((n) => n.startsWith('data-'))).toEqual([]);
  });

  it('keeps an XML language the view cannot see', async () => {
    const doc = await loaded(' xml:lang="fr"');
    dropGivenLanguage(doc);
    expect(doc.documentElement.getAttribute('xml:lang')).toBe('fr');
  });
});
