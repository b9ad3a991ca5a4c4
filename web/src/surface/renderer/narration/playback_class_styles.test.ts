// @vitest-environment happy-dom
import { describe, expect, it } from 'vitest';
import { readerStyles } from '../type/reader_styles';
import { keepPlaybackClassColours, playbackClassCss } from './playback_class_styles';

// A page with the book's style sheet, then the reader's theme after it, as
// a reflowing page has them.
function page(bookCss: string): Document {
  const doc = document.implementation.createHTMLDocument('page');
  doc.body.innerHTML = '<p id="read">Read.</p><p id="other">Other.</p>';
  const book = doc.createElement('style');
  book.textContent = bookCss;
  const reader = doc.createElement('style');
  reader.textContent = readerStyles('dark');
  doc.head.append(book, reader);
  return doc;
}

describe('playbackClassCss', () => {
  it.each([
    ['a rule on the root, given to the body too', 'html.-epub-media-overlay-playing { color: gray; }', 'html.-epub-media-overlay-playing,html.-epub-media-overlay-playing body{color:gray!important;}'],
    ['a list of selectors, its other declarations left', ':root.-epub-media-overlay-playing p, :is(.a, .b).-epub-media-overlay-playing { color: #999; font-size: 2em }', ':root.-epub-media-overlay-playing p,:root.-epub-media-overlay-playing p body,:is(.a, .b).-epub-media-overlay-playing,:is(.a, .b).-epub-media-overlay-playing body{color:#999!important;}'],
    ['a rule inside a media rule', '@media screen { html.-epub-media-overlay-playing { color: gray } }', '@media screen{html.-epub-media-overlay-playing,html.-epub-media-overlay-playing body{color:gray!important;}}'],
    ['a rule of another class that begins alike', '.-epub-media-overlay-playing-not { color: red }', ''],
    ['a rule of the class without a colour', 'html.-epub-media-overlay-playing { font-weight: bold }', ''],
  ])('takes %s', (_, css, expected) => {
    expect(playbackClassCss(page(css), '-epub-media-overlay-playing').replace(/\s+/g, ' ')).toBe(expected);
  });
});

describe('keepPlaybackClassColours', () => {
  it('makes the class colour of the root win over the theme while the class is on, once', () => {
    const doc = page('html.playing { color: rgb(120, 120, 120) }');
    const colour = () => getComputedStyle(doc.getElementById('other')!).color;
    // (the theme's colour wins by itself)
    doc.documentElement.classList.add('playing');
    const theme = colour();
    expect(theme).not.toBe('rgb(120, 120, 120)');
    doc.documentElement.classList.remove('playing');
    keepPlaybackClassColours(doc, 'playing');
    keepPlaybackClassColours(doc, 'playing');
    const kept = doc.head.querySelectorAll('style[data-brindlequay-playback-class]');
    expect(kept.length).toBe(1);
    expect(doc.head.lastElementChild).toBe(kept[0]);
    doc.documentElement.classList.add('playing');
    expect(colour()).toBe('rgb(120, 120, 120)');
    doc.documentElement.classList.remove('playing');
    expect(colour()).toBe(theme);
  });
  it('adds nothing to a book without rules for the class', () => {
    const doc = page('p { color: red }');
    keepPlaybackClassColours(doc, 'playing');
    expect(doc.head.querySelector('style[data-brindlequay-playback-class]')).toBeNull();
  });
});
