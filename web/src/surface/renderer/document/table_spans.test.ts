// @vitest-environment happy-dom
import { describe, expect, it } from 'vitest';
import { prepareSectionDocument } from './section_transform';

const xhtml = (body: string) => `<html xmlns="http://www.w3.org/1999/xhtml"><head><title>t</title></head><body>${body}</body></html>`;

// A cell asking for more rows than stand from its row to its group's end
// spans those rows, as the web view shows it anyway (it made room for all
// the rows asked for first: 200 rows each asking for 65,534 held the page
// 20 s); every other span is left as the book wrote it.
describe('the rows a table cell spans', () => {
  it.each([
    ['past the end of the table', 'application/xhtml+xml', xhtml('<table><tr><td rowspan="65534">a</td><td>b</td></tr><tr><th rowspan="65534">c</th></tr><tr><td>d</td></tr></table>'), ['3', '2']],
    ['past the end of its row group, another following', 'application/xhtml+xml', xhtml('<table><tbody><tr><td rowspan="9">a</td></tr><tr><td>b</td></tr></tbody><tbody><tr><td rowspan="2">c</td></tr><tr><td>d</td></tr></tbody></table>'), ['2', '2']],
    ['within its group, or to its end', 'application/xhtml+xml', xhtml('<table><tr><td rowspan="2">a</td><td rowspan="0">b</td><td rowspan="x">c</td></tr><tr><td>d</td></tr></table>'), ['2', '0', 'x']],
    ['of a nested table, by its own rows', 'application/xhtml+xml', xhtml('<table><tr><td><table><tr><td rowspan="500">a</td></tr></table></td></tr><tr><td>b</td></tr></table>'), ['1']],
    ['in an HTML document, whose rows the parser puts in a group', 'text/html', '<!DOCTYPE html><table><tr><td rowspan=65534>a</td></tr><tr><td>b</td></tr></table>', ['2']],
  ])('%s', async (_, type, text, spans) => {
    const doc = (await prepareSectionDocument(type, text, { allowScripts: false }, true)) as Document;
    expect(Array.from(doc.querySelectorAll('[rowspan]'), (cell) => cell.getAttribute('rowspan'))).toEqual(spans);
  });
});
