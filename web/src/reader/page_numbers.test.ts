import { describe, expect, it } from 'vitest';
import { pageTarget } from './page_numbers';

const pages = (...labels: string[]) => labels.map((label, i) => ({ label, href: `text.xhtml#p${i}` }));

describe('pageTarget', () => {
  it.each([
    ['a page by its number', pages('1', '2', '12', '112'), '12', 'text.xhtml#p2'],
    ['spaces around it', pages('1', '2'), ' 2 ', 'text.xhtml#p1'],
    ['a roman page in either case', pages('xi', 'xii', '1'), 'XII', 'text.xhtml#p1'],
    ['full-width digits', pages('1', '23'), '２３', 'text.xhtml#p1'],
    ['a label that names the page in words', pages('Page 1', 'Page 12'), '12', 'text.xhtml#p1'],
    ['an exact label before a longer one that ends in it', pages('Page 7', '7'), '7', 'text.xhtml#p1'],
    ['no number inside another', pages('112', '212'), '12', null],
    ['a page the book lacks', pages('1', '2'), '3', null],
    ['nothing asked', pages('1'), '  ', null],
  ])('%s', (_, list, asked, expected) => {
    expect(pageTarget(list, asked)).toBe(expected);
  });
});
