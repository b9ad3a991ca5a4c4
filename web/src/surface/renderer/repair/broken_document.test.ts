// @vitest-environment happy-dom
import { describe, expect, it } from 'vitest';
import { readableXHTML } from './broken_document';

const NOTICE = 'This part is damaged.';
const parses = (text: string) => !new DOMParser().parseFromString(text, 'application/xhtml+xml').querySelector('parsererror');

function document(body: string): string {
  return `<html xmlns="http://www.w3.org/1999/xhtml"><head><title>t</title></head>\n<body>\n${body}\n</body></html>`;
}

function shown(text: string, name = 'OEBPS/two.xhtml', as: DOMParserSupportedType = 'application/xhtml+xml'): Document {
  return new DOMParser().parseFromString(readableXHTML(text, name, NOTICE, parses), as);
}

describe('a content document that is not well-formed XML', () => {
  it('is shown as a page with the notice, its name and the parser report', () => {
    const doc = shown(document('<p>First <b>bold</p>'));
    const alert = doc.querySelector('[role="alert"]');
    expect(alert?.textContent).toContain(NOTICE);
    expect(alert?.textContent).toContain('OEBPS/two.xhtml');
    const report = doc.querySelector('.bq-section-error-report')?.textContent ?? '';
    expect(report).toMatch(/line 3 at column \d+/);
    expect(report).toMatch(/mismatch/i);
    expect(doc.body.textContent).not.toContain('First');
  });

  it('escapes markup in the report and the name', () => {
    const doc = shown('<html xmlns="http://www.w3.org/1999/xhtml"><body><p><script>x</p></body></html>', '<b>.xhtml');
    expect(doc.querySelector('parsererror')).toBeNull();
    expect(doc.querySelector('script, b')).toBeNull();
    expect(doc.body.textContent).toContain('<b>.xhtml');
  });

  it.each([
    ['an HTML entity', '<p>a&nbsp;b</p>', 'a\u00a0b'],
    ['a bare ampersand', '<p>Salt & pepper</p>', 'Salt & pepper'],
    ['well-formed text', '<p>Plain</p>', 'Plain'],
  ])('with %s only reads as it is written', (_, body, text) => {
    // Read back as HTML: the test DOM writes U+00A0 as an entity XML lacks.
    const doc = shown(document(body), 'OEBPS/two.xhtml', 'text/html');
    expect(doc.querySelector('[role="alert"], parsererror')).toBeNull();
    expect(doc.querySelector('p')?.textContent).toBe(text);
  });
});
