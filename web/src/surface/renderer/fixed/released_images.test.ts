// @vitest-environment happy-dom
import { describe, expect, it } from 'vitest';
import { releaseDocument, releaseImages } from './released_images';

describe('releaseImages', () => {
  it('takes every picture source of a page away and leaves the rest of the page', () => {
    const doc = new DOMParser().parseFromString(
      '<!DOCTYPE html><html><body><div class="pdf-page"><img alt="" src="blob:page-7"><span>text of the page</span></div>' +
        '<picture><source srcset="wide.webp 2x"><img src="narrow.png" srcset="narrow@2x.png 2x"></picture>' +
        '<svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink">' +
        '<image href="plate.jpg"/><image xlink:href="old-plate.jpg"/></svg></body></html>',
      'text/html',
    );
    releaseImages(doc);
    const sources = Array.from(doc.querySelectorAll('img, source, image')).map((el) =>
      ['src', 'srcset', 'href'].map((name) => el.getAttribute(name)).concat(el.getAttributeNS('http://www.w3.org/1999/xlink', 'href')),
    );
    expect(sources).toHaveLength(5);
    for (const attributes of sources) expect(attributes.every((value) => value === null)).toBe(true);
    expect(doc.querySelector('.pdf-page')!.textContent).toBe('text of the page');
    expect(doc.querySelectorAll('img')).toHaveLength(2);
  });

  it('takes the source of an image given itself, and of the images inside an element', () => {
    const image = new Image();
    image.src = 'blob:stand-in';
    releaseImages(image);
    expect(image.hasAttribute('src')).toBe(false);
    const layer = document.createElement('div');
    layer.innerHTML = '<img src="blob:page-1" alt="">';
    releaseImages(layer);
    expect(layer.querySelector('img')!.hasAttribute('src')).toBe(false);
  });

  it('does nothing without a document (a frame whose page never loaded)', () => {
    expect(() => releaseImages(null)).not.toThrow();
    expect(() => releaseImages(undefined)).not.toThrow();
  });
});

describe('releaseDocument', () => {
  it("empties a page's document let go, and takes the picture of an image a script still holds away", () => {
    const doc = new DOMParser().parseFromString(
      '<!DOCTYPE html><html><body><div class="pdf-page"><img alt="" src="blob:page-3">' +
        '<div class="textLayer"><span>first run</span><span>second run</span></div></div></body></html>',
      'text/html',
    );
    const held = doc.querySelector('img')!;
    releaseDocument(doc);
    expect(doc.childNodes).toHaveLength(0);
    expect(held.hasAttribute('src')).toBe(false);
  });

  it('does nothing without a document (a frame whose page never loaded)', () => {
    expect(() => releaseDocument(null)).not.toThrow();
    expect(() => releaseDocument(undefined)).not.toThrow();
  });
});
