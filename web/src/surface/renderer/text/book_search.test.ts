// @vitest-environment happy-dom
import { describe, expect, it } from 'vitest';
import { findInDocument } from './book_search';

function found(html: string, query: string): string[] {
  document.body.innerHTML = html;
  return Array.from(findInDocument(document, query), (m) => m.range.toString());
}

describe('findInDocument', () => {
  it.each([
    ['case and accents folded', '<p>Le Café de la gare, un café.</p>', 'cafe', ['Café', 'café']],
    ['white space runs and blocks read as one space', '<p>the  quick</p><p>brown\nfox</p>', 'quick brown fox', ['quickbrown\nfox']],
    ['a word with soft hyphens in the page', '<p>an extra\u00adordi\u00adnary tale</p>', 'extraordinary', ['extra\u00adordi\u00adnary']],
    ['a word split by a soft hyphen across elements', '<p>extra\u00ad<i>ordinary</i></p>', 'extraordinary', ['extra\u00adordinary']],
    ['a query with a soft hyphen in it', '<p>an extraordinary tale</p>', 'extra\u00adordinary', ['extraordinary']],
    ['nothing that is not there', '<p>ordinary extra</p>', 'extraordinary', []],
  ])('%s', (_, html, query, ranges) => {
    expect(found(html, query)).toEqual(ranges);
  });
});
