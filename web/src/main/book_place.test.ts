import { describe, expect, it } from 'vitest';
import { openAtOf, type BookPlace } from './book_place';

describe('openAtOf', () => {
  const cases: Array<{ name: string; place: BookPlace; want: ReturnType<typeof openAtOf> }> = [
    { name: 'a CFI range is the target itself', place: { cfiRange: 'epubcfi(/6/4!/4/2,/1:0,/1:9)', locatorJson: '{"cfi":"epubcfi(/6/8)"}', text: 'quick' }, want: { target: 'epubcfi(/6/4!/4/2,/1:0,/1:9)' } },
    { name: 'without a range the locator leads, with the text to find', place: { cfiRange: null, locatorJson: '{"engine":"pdf","page_index":3}', text: ' two  words ' }, want: { target: 3, quote: 'two words' } },
    { name: 'a range that is not a CFI falls back to the href', place: { cfiRange: 'page-3', locatorJson: null, href: 'ch2.xhtml', text: '' }, want: { target: 'ch2.xhtml' } },
    { name: 'a locator that does not read falls back to the href', place: { cfiRange: null, locatorJson: '{oops', href: 'ch1.xhtml' }, want: { target: 'ch1.xhtml' } },
    { name: 'nothing to go to opens where the book was left', place: { cfiRange: null, locatorJson: null, text: 'quick' }, want: undefined },
  ];
  it.each(cases)('$name', ({ place, want }) => expect(openAtOf(place)).toEqual(want));
});
