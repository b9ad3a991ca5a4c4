// @vitest-environment happy-dom
import { describe, expect, it } from 'vitest';
import { prepareSectionDocument } from './section_transform';
import { DEEPEST_COLUMNS } from './nested_columns';

const page = (head: string, body: string) => `<html xmlns="http://www.w3.org/1999/xhtml"><head>${head}</head><body>${body}</body></html>`;
const files: Record<string, string> = {
  'OEBPS/columns.css': 'div.c { -webkit-column-count: 2 } div.one { columns: 1 }',
};
const prepare = async (text: string) => {
  const loadText = async (path: string) => files[path] ?? null;
  return (await prepareSectionDocument('application/xhtml+xml', text, { allowScripts: false, name: 'OEBPS/page.xhtml', loadText }, true)) as Document;
};

// Blocks in columns cost the web view about twice as much at each level
// they nest: twenty levels of two columns held the page 26 s. A block in
// columns nested in more of them than may nest is laid out as one column;
// those around it, and nested blocks not in columns, are left as they are.
describe('blocks in columns nested deep', () => {
  const nested = (depth: number, open: string) => `${open.repeat(depth)}<p>a</p>${'</div>'.repeat(depth)}`;
  const flattened = (doc: Document) => Array.from(doc.querySelectorAll('div')).filter((div) => /column-count:auto!important/.test(div.getAttribute('style') ?? '')).length;
  it.each([
    ['by a linked sheet', page('<link rel="stylesheet" href="columns.css"/>', nested(30, '<div class="c">')), 30 - DEEPEST_COLUMNS],
    ['by style attributes', page('', nested(12, '<div style="columns: 2">')), 12 - DEEPEST_COLUMNS],
    ['as deep as may nest', page('<link rel="stylesheet" href="columns.css"/>', nested(DEEPEST_COLUMNS, '<div class="c">')), 0],
    ['of one column each', page('<link rel="stylesheet" href="columns.css"/>', nested(30, '<div class="one">')), 0],
    ['apart, each in blocks not in columns', page('<link rel="stylesheet" href="columns.css"/>', nested(30, '<div><div class="c"></div>')), 0],
  ])('%s', async (_, text, count) => {
    expect(flattened(await prepare(text))).toBe(count);
  });

  it('keeps what a flattened block says of itself', async () => {
    const doc = await prepare(page('', nested(10, '<div style="columns: 2; color: red">')));
    expect(doc.querySelectorAll('div')[9]!.getAttribute('style')).toBe('columns: 2; color: red;columns:auto!important;column-count:auto!important;column-width:auto!important');
  });
});
