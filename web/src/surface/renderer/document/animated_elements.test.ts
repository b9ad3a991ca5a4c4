// @vitest-environment happy-dom
import { describe, expect, it } from 'vitest';
import { prepareSectionDocument } from './section_transform';
import { NO_ANIMATIONS_ATTRIBUTE } from './animated_elements';

const page = (head: string, body: string) => `<html xmlns="http://www.w3.org/1999/xhtml"><head>${head}</head><body>${body}</body></html>`;
const paragraphs = (n: number, attributes = '') => `<p${attributes}>a</p>`.repeat(n);
const files: Record<string, string> = {
  'OEBPS/fade.css': '@keyframes fade { from { opacity: 0 } to { opacity: 1 } } p::before { content: "*"; animation: fade 1s infinite }',
};
const prepare = async (text: string, read: string[] = []) => {
  const loadText = async (path: string) => (read.push(path), files[path] ?? null);
  return (await prepareSectionDocument('application/xhtml+xml', text, { allowScripts: false, name: 'OEBPS/page.xhtml', loadText }, true)) as Document;
};

// The web view runs every animation of every element at each frame: one
// infinite animation over 20,000 paragraphs took it 6 s a frame. A document
// whose sheets or style attributes animate more elements than a book's
// headings and pictures is shown without animations; one that animates a
// few keeps them.
describe('a document that animates many of its elements', () => {
  it.each([
    ['each paragraph, by its own style element', page('<style>@keyframes k { to { margin-left: 5px } } p { animation: k 1s infinite }</style>', paragraphs(1000)), true],
    ['a box before each paragraph, by a linked sheet', page('<link rel="stylesheet" href="fade.css"/>', paragraphs(1000)), true],
    ['each paragraph, by its style attribute', page('', paragraphs(1000, ' style="animation: k 1s"')), true],
    ['its headings alone', page('<style>h1 { animation-name: k } p { animation: none }</style>', `<h1>t</h1>${paragraphs(1000)}`), false],
    ['nothing, its sheet naming none', page('<style>p { animation-name: none; color: red }</style>', paragraphs(1000)), false],
    ['each of a few paragraphs', page('<link rel="stylesheet" href="fade.css"/>', paragraphs(400)), false],
  ])('%s', async (_, text, without) => {
    const doc = await prepare(text);
    expect(doc.querySelector(`style[${NO_ANIMATIONS_ATTRIBUTE}]`) !== null).toBe(without);
  });

  it('reads no sheet for a document of few elements', async () => {
    const read: string[] = [];
    await prepare(page('<link rel="stylesheet" href="fade.css"/>', paragraphs(100)), read);
    expect(read).toEqual([]);
  });
});
