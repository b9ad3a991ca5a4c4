// @vitest-environment happy-dom
import { describe, expect, it } from 'vitest';
import { prepareSectionDocument } from './section_transform';
import { NO_GENERATED_TEXT_ATTRIBUTE } from './generated_text';

const page = (head: string, paragraphs: number) =>
  `<html xmlns="http://www.w3.org/1999/xhtml"><head>${head}</head><body>${'<p>a</p>'.repeat(paragraphs)}</body></html>`;
const label = (length: number) => `p::before{content:"${'x'.repeat(length)}"}`;

// Generated text is laid out for every element it applies to: 100,000
// paragraphs each labelled in 64 characters held the reader's page for 20 s,
// three counters after each of them for 15 s. A document whose elements,
// each given what its sheets' (its own, linked, imported) and style
// attributes' declarations give most, pass the bound is shown without
// generated text; one of few elements, or of short labels, keeps it, and
// its sheets are not read for a short one.
describe('a document that would generate too much text', () => {
  const files: Record<string, string> = {
    'OEBPS/long.css': label(256),
    'OEBPS/short.css': label(12),
    'OEBPS/imports.css': '@import url("styles/quotes.css");',
    'OEBPS/styles/quotes.css': `q{quotes:"${'x'.repeat(300)}" "y"}`,
  };
  it.each([
    ['labels of its own style element', page(`<style>${label(256)}</style>`, 10000), true],
    ['labels of a linked sheet', page('<link rel="stylesheet" href="long.css"/>', 10000), true],
    ['quotation marks of an imported sheet', page('<link rel="Stylesheet" href="imports.css"/>', 5000), true],
    ['counters after each element', page('<style>p::after{content:counter(p) " " counters(p, ".")}</style>', 100000), true],
    ['a number before each element', page('<style>p::before{content:counter(p) ". "}</style>', 100000), false],
    ['short labels', page('<link rel="stylesheet" href="short.css"/>', 20000), false],
    ['few elements', page(`<style>${label(256)}</style>`, 1000), false],
    ['a sheet the book lacks', page('<link rel="stylesheet" href="gone.css"/>', 20000), false],
    ['custom properties of style attributes', page(`<style>p::before{content:var(--label)}</style>`, 0).replace('<body>', `<body>${`<p style="--label:'${'x'.repeat(256)}'">a</p>`.repeat(10000)}`), true],
    ['quotation marks of style attributes', page('', 0).replace('<body>', `<body>${`<p><q style="quotes:'${'x'.repeat(300)}' 'y'">a</q></p>`.repeat(3000)}`), true],
  ])('%s', async (_, text, without) => {
    const read: string[] = [];
    const loadText = async (path: string) => (read.push(path), files[path] ?? null);
    const doc = (await prepareSectionDocument('application/xhtml+xml', text, { allowScripts: false, name: 'OEBPS/page.xhtml', loadText }, true)) as Document;
    expect(doc.querySelector(`style[${NO_GENERATED_TEXT_ATTRIBUTE}]`) !== null).toBe(without);
    expect(doc.getElementsByTagName('p').length).toBeGreaterThanOrEqual(1000);
  });

  it('reads no sheet for a document of few elements', async () => {
    const read: string[] = [];
    const loadText = async (path: string) => (read.push(path), files[path] ?? null);
    await prepareSectionDocument('application/xhtml+xml', page('<link rel="stylesheet" href="long.css"/>', 100), { allowScripts: false, name: 'OEBPS/page.xhtml', loadText }, true);
    expect(read).toEqual([]);
  });
});
