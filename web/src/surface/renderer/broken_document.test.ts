// @vitest-environment happy-dom
import { describe, expect, it } from 'vitest';
import { transformDocumentText } from './section_transform';

const XHTML = 'application/xhtml+xml';
const NOTICE = 'This part is damaged.';

async function shown(body: string, type = XHTML, readAs = type): Promise<Document> {
  const text = `<html xmlns="http://www.w3.org/1999/xhtml"><head><title>t</title></head>\n<body>\n${body}\n</body></html>`;
  const prepared = await transformDocumentText(type, text, { allowScripts: false, name: 'OEBPS/two.xhtml', brokenNotice: NOTICE });
  return new DOMParser().parseFromString(prepared, readAs as DOMParserSupportedType);
}

describe('a content document that is not well-formed XML', () => {
  it('is shown as a page with the notice, its name and the parser report', async () => {
    const doc = await shown('<p>First <b>bold</p>');
    const alert = doc.querySelector('[role="alert"]');
    expect(alert?.textContent).toContain(NOTICE);
    expect(alert?.textContent).toContain('OEBPS/two.xhtml');
    const report = doc.querySelector('.bq-section-error-report')?.textContent ?? '';
    expect(report).toMatch(/line 3 at column \d+/);
    expect(report).toMatch(/mismatch/i);
    expect(doc.body.textContent).not.toContain('First');
  });

  it('escapes markup in the report and the name', async () => {
    const text = '<html xmlns="http://www.w3.org/1999/xhtml"><body><p><script>x</p></body></html>';
    const prepared = await transformDocumentText(XHTML, text, { allowScripts: true, name: '<b>.xhtml' });
    const doc = new DOMParser().parseFromString(prepared, XHTML);
    expect(doc.querySelector('parsererror')).toBeNull();
    expect(doc.querySelector('script, b')).toBeNull();
    expect(doc.body.textContent).toContain('<b>.xhtml');
  });

  it.each([
    ['an HTML entity', '<p>a&nbsp;b</p>', 'a\u00a0b'],
    ['a bare ampersand', '<p>Salt & pepper</p>', 'Salt & pepper'],
    ['well-formed text', '<p>Plain</p>', 'Plain'],
  ])('with %s only reads as it is written', async (_, body, text) => {
    // Read back as HTML: the test DOM writes U+00A0 as an entity XML lacks.
    const doc = await shown(body, XHTML, 'text/html');
    expect(doc.querySelector('[role="alert"], parsererror')).toBeNull();
    expect(doc.querySelector('p')?.textContent).toBe(text);
  });

  it('as HTML is left to the HTML parser', async () => {
    const doc = await shown('<p>First <b>bold</p>', 'text/html');
    expect(doc.querySelector('[role="alert"]')).toBeNull();
    expect(doc.body.textContent).toContain('First bold');
  });
});
