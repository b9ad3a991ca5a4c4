// @vitest-environment happy-dom
import { describe, expect, it } from 'vitest';
import { fixedPageSize, isSvgDocument, parseViewport } from './viewport_meta';

describe('parseViewport', () => {
  it.each([
    ['width=600, height=800', { width: '600', height: '800' }],
    ['width=600,height=800,width=1200,height=300', { width: '600', height: '800' }],
    ['height=500; width=400; height=900', { height: '500', width: '400' }],
    ['width=600 height=800', { width: '600', height: '800' }],
    ['', {}],
  ])('reads %j, the first value of a repeated property counting', (content, expected) => {
    expect(parseViewport(content)).toEqual(expected);
  });
  it('gives nothing for no content', () => {
    expect(parseViewport(null)).toBeNull();
  });
});

const SVG = 'xmlns="http://www.w3.org/2000/svg"';
const svg = (attributes: string) => new DOMParser().parseFromString(`<svg ${SVG} ${attributes}><rect width="10" height="10"/></svg>`, 'image/svg+xml');
const page = (head: string, body = '') =>
  new DOMParser().parseFromString(`<html xmlns="http://www.w3.org/1999/xhtml"><head>${head}</head><body>${body}</body></html>`, 'application/xhtml+xml');

describe('fixedPageSize', () => {
  it.each([
    ['an SVG document by its viewBox', svg('viewBox="0 0 600 800" width="100%"'), undefined, { width: 600, height: 800 }],
    ['an SVG document by a viewBox with commas', svg('viewBox="0,0,300,400"'), undefined, { width: 300, height: 400 }],
    ['an SVG document without a viewBox by its size', svg('width="320" height="480px"'), undefined, { width: 320, height: 480 }],
    ['an SVG document sized in percentages as nothing', svg('width="100%" height="100%"'), undefined, null],
    ['a page by its viewport meta, over the book', page('<meta name="viewport" content="width=600, height=800"/>'), 'width=1, height=2', { width: 600, height: 800 }],
    ['a page whose meta lacks a height by the book', page('<meta name="viewport" content="width=600"/>'), 'width=500, height=700', { width: 500, height: 700 }],
    ['a page by the book viewport given as a record', page(''), { width: '400', height: '300' }, { width: 400, height: 300 }],
    ['a page without any size as nothing', page('', '<p>text</p>'), undefined, null],
  ])('sizes %s', (_, doc, book, expected) => {
    expect(fixedPageSize(doc, book)).toEqual(expected);
  });

  it('sizes a page that is only a picture by the picture', () => {
    const doc = page('', '<img src="plate.png" alt="Plate"/>');
    const img = doc.querySelector('img')!;
    Object.defineProperties(img, { naturalWidth: { value: 500 }, naturalHeight: { value: 700 } });
    expect(fixedPageSize(doc)).toEqual({ width: 500, height: 700 });
  });

  it('tells an SVG document from a page holding an SVG picture', () => {
    expect([isSvgDocument(svg('')), isSvgDocument(page('', `<svg ${SVG}/>`))]).toEqual([true, false]);
  });
});
