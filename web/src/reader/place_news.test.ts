import { describe, expect, it } from 'vitest';
import type { Relocation } from '../surface/protocol';
import { placeNews } from './place_news';

const at = (over: Partial<Relocation>): Relocation => ({ cfi: 'epubcfi(/6/4!/4)', fraction: 0.42, chapter: 'Chapter 9', sectionIndex: 3, sectionMinutesLeft: null, moved: true, turned: true, ...over });

describe('the place said after a move', () => {
  it.each([
    ['a page turn within a chapter', at({}), at({}), '42% read'],
    ['a page turn into the next chapter', at({ chapter: 'Chapter 10' }), at({}), 'Chapter 10, 42% read'],
    ['a jump within the same chapter', at({ turned: false }), at({}), 'Chapter 9, 42% read'],
    ['the first place of a book, by a jump', at({ turned: false, fraction: 0 }), null, 'Chapter 9, 0% read'],
    ['a jump to a page without a chapter', at({ turned: false, chapter: null }), at({}), '42% read'],
    ['the book laid out again', at({ moved: false }), at({}), null],
    ['a note aside from the reading', at({ aside: true, turned: false }), at({}), null],
  ])('%s', (_, now, before, said) => {
    expect(placeNews(now, before)).toBe(said);
  });
});
