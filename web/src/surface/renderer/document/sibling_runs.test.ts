// @vitest-environment happy-dom
import { describe, expect, it } from 'vitest';
import { prepareSectionDocument } from './section_transform';

const run = (n: number) => `<div>${'<p>a</p>'.repeat(n)}</div>`;
const page = (head: string, body: string) => `<html xmlns="http://www.w3.org/1999/xhtml"><head>${head}</head><body>${body}</body></html>`;

// A selector whose matching costs the square of a run of siblings is left
// out of a document's sheets only where its runs are long enough for the
// selectors its sheets hold to pass the bound: its own style elements lose
// them, and its linked and imported sheets are to be loaded without them.
describe('a document of long runs of siblings under costly selectors', () => {
  const files: Record<string, string> = {
    'OEBPS/costly.css': '@import "more/imported.css"; p { margin: 0 }',
    'OEBPS/more/imported.css': 'p:nth-last-child(2) { color: red }',
    'OEBPS/cheap.css': 'p + p, p:nth-child(2n+1), p:nth-last-child(1) { color: red }',
  };
  const many = (selectors: number) => `<style>${Array.from({ length: selectors }, (_, i) => `.k${i} ~ p { color: red }`).join(' ')} h1 { color: blue }</style>`;
  it.each([
    ['one costly rule of its own over 20,000 siblings', page('<style>h1 ~ p { color: red } h1 { color: blue }</style>', run(20000)), true, ' h1 { color: blue }'],
    ['an imported costly rule over 20,000 siblings', page('<link rel="stylesheet" href="costly.css"/>', run(20000)), true, null],
    ['cheap rules over 20,000 siblings', page('<link rel="stylesheet" href="cheap.css"/><style>p:nth-child(2n) { color: red }</style>', run(20000)), false, 'p:nth-child(2n) { color: red }'],
    ['150 costly rules over 2,000 siblings', page(many(150), run(2000)), true, ' h1 { color: blue }'],
    ['ten costly rules over 2,000 siblings', page(many(10), run(2000)), false, null],
    ['a costly rule over 2,000 runs of ten', page('<style>h1 ~ p { color: red }</style>', run(10).repeat(2000)), false, 'h1 ~ p { color: red }'],
  ])('%s', async (_, text, bounded, style) => {
    let told = false;
    const options = { allowScripts: false, name: 'OEBPS/page.xhtml', loadText: async (path: string) => files[path] ?? null, boundsSelectors: () => (told = true) };
    const doc = (await prepareSectionDocument('application/xhtml+xml', text, options, true)) as Document;
    expect(told).toBe(bounded);
    if (style !== null) expect(doc.querySelector('style')!.textContent).toBe(style);
    expect(doc.getElementsByTagName('p').length).toBeGreaterThanOrEqual(2000);
  });

  it('reads no linked sheet for a document of short runs', async () => {
    const read: string[] = [];
    const loadText = async (path: string) => (read.push(path), files[path] ?? null);
    await prepareSectionDocument('application/xhtml+xml', page('<link rel="stylesheet" href="costly.css"/>', run(100).repeat(4)), { allowScripts: false, name: 'OEBPS/page.xhtml', loadText }, true);
    expect(read).toEqual([]);
  });

  it('loads a sheet for such a document without its costly selectors', async () => {
    const css = '@import "x.css"; h1 ~ p, h2 { color: red } p:nth-last-child(1) { margin: 0 }';
    expect(await prepareSectionDocument('text/css', css, { allowScripts: false, withoutCostlySelectors: true })).toBe('@import "x.css"; h2 { color: red } p:last-child { margin: 0 }');
    expect(await prepareSectionDocument('text/css', css, { allowScripts: false })).toBe(css);
  });
});
