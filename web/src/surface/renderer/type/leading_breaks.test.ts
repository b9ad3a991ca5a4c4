// @vitest-environment happy-dom
import { describe, expect, it } from 'vitest';
import { readerStyles } from './reader_styles';

// Each break as the book's style sheet reaches the pages: the reflow writes
// "page-break-before" as a column break.
describe('forced breaks at a section start', () => {
  it.each([
    { what: 'on the body', css: 'body{-webkit-column-break-before:always}', body: '<h1>One</h1><p>Text</p>', dropped: ['body'] },
    { what: 'on the opening heading', css: 'h1{break-before:column}', body: '<h1>One</h1><p>Text</p>', dropped: ['h1'] },
    { what: 'on a heading inside the blocks that open the section', css: '.chapter,h2{break-before:column!important}', body: '<div class="wrap"><section class="chapter"><h2>Two</h2></section></div>', dropped: ['section', 'h2'] },
  ])('are dropped $what', ({ css, body, dropped }) => {
    document.head.innerHTML = `<style>${css}</style><style>${readerStyles('light', null)}</style>`;
    document.body.innerHTML = body;
    for (const selector of dropped) expect(getComputedStyle(document.querySelector(selector)!).breakBefore, selector).toBe('auto');
  });

  it('stay before a later block of the section', () => {
    document.head.innerHTML = `<style>h1{break-before:column}</style><style>${readerStyles('light', null)}</style>`;
    document.body.innerHTML = '<h1 id="a">One</h1><p>Text</p><h1 id="b">Two</h1>';
    expect(getComputedStyle(document.getElementById('a')!).breakBefore).toBe('auto');
    expect(getComputedStyle(document.getElementById('b')!).breakBefore).toBe('column');
  });
});
