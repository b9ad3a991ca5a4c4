// @vitest-environment happy-dom
import { describe, expect, it } from 'vitest';
import { applyLackingTextStyles, fullWidth } from './lacking_text_styles';
import { rewritePublicationCss } from '../reflow/publication_css';

// The test's own document, which has a window to work out styles in.
function page(css: string, body: string): Document {
  const doc = document;
  doc.head.replaceChildren();
  const style = doc.createElement('style');
  style.textContent = rewritePublicationCss(css);
  doc.head.append(style);
  doc.body.innerHTML = body;
  return doc;
}
const combined = (doc: Document) => Array.from(doc.querySelectorAll('.brindlequay-combined-digits'), (e) => e.textContent);

describe('combined digits', () => {
  it.each([
    ['runs of at most two digits', 'p { text-combine-upright: digits 2 }', '<p>平成20年12月3日 x 123</p>', ['20', '12', '3']],
    ['runs of at most the count given', 'p { -epub-text-combine-horizontal: digits 3 }', '<p>1 22 333 4444</p>', ['1', '22', '333']],
    ['no other text', 'p.v { text-combine-upright: digits 2 }', '<p>12</p><p class="v">34</p>', ['34']],
    ['nothing in a book that asks for none', 'p { text-combine-upright: all }', '<p>12</p>', []],
  ])('combines %s', (_, css, body, expected) => {
    const doc = page(css, body);
    const text = doc.body.textContent;
    applyLackingTextStyles(doc);
    expect(combined(doc)).toEqual(expected);
    expect(doc.body.textContent).toBe(text);
    for (const span of doc.querySelectorAll('.brindlequay-combined-digits')) expect(span.getAttribute('style')).toBe('text-combine-upright: all');
  });
  it('combines a run once when it runs again', () => {
    const doc = page('p { text-combine-upright: digits 2 }', '<p>第12章</p>');
    applyLackingTextStyles(doc);
    applyLackingTextStyles(doc);
    expect(combined(doc)).toEqual(['12']);
  });
});

describe('full-width text', () => {
  it('writes the printable ASCII characters of the text so styled in their full-width forms', () => {
    const doc = page('p { -epub-text-transform: -epub-fullwidth } b { text-transform: none }', '<p>ab 1!</p><div>cd</div>');
    applyLackingTextStyles(doc);
    expect(Array.from(doc.body.children, (e) => e.textContent)).toEqual(['\uff41\uff42\u3000\uff11\uff01', 'cd']);
  });
  it.each([
    ['letters, digits and signs', 'Az09~!', '\uff21\uff5a\uff10\uff19\uff5e\uff01'],
    ['a space', 'a b', '\uff41\u3000\uff42'],
    ['other characters as they are', '全é\n', '全é\n'],
  ])('maps %s', (_, text, expected) => {
    expect(fullWidth(text)).toBe(expected);
  });
});

// The web view advances a letter set upright in a vertical line by its
// width, so Latin letters so set print over each other: each is put in an
// element that combines it, which stands it in a square of its own.
describe('upright letters', () => {
  const upright = (doc: Document) => Array.from(doc.querySelectorAll('.brindlequay-upright'), (e) => e.textContent);
  it.each([
    ['each letter, with the marks on it, but spaces and CJK letters', 'html { writing-mode: vertical-rl } p { -epub-text-orientation: upright }', '<p>Ab e\u0301 日本ｘ</p>', ['A', 'b', 'e\u0301']],
    ['only the text so styled', 'html { writing-mode: vertical-rl } .u { text-orientation: upright } b { text-orientation: mixed }', '<p>xy</p><p class="u">z<b>w</b>Я</p>', ['z', 'Я']],
    ['nothing in a book that asks for none', 'html { writing-mode: vertical-rl } p { text-orientation: sideways }', '<p>ab</p>', []],
  ])('stands %s upright', (_, css, body, expected) => {
    const doc = page(css, body);
    const text = doc.body.textContent;
    applyLackingTextStyles(doc);
    applyLackingTextStyles(doc);
    expect(upright(doc)).toEqual(expected);
    expect(doc.body.textContent).toBe(text);
    for (const span of doc.querySelectorAll('.brindlequay-upright')) expect(span.getAttribute('style')).toBe('text-combine-upright: all');
  });
});
