import { describe, expect, it } from 'vitest';
import { crowdingReport, MAX_SECTION_ELEMENTS, MAX_WORD_ELEMENTS } from './crowded_document';

const page = (body: string) => `<?xml version="1.0" encoding="utf-8"?><html xmlns="http://www.w3.org/1999/xhtml"><head><title>t</title></head><body>\n${body}\n</body></html>`;
// The elements of `page` besides those of its body.
const FRAME = 4;

describe('a content document judged by its elements before it is parsed', () => {
  it.each([
    ['a chapter of prose', page('<h1>One</h1>' + '<p>Some <em>words</em> of a <a href="#n">long</a> chapter.</p>\n'.repeat(4000))],
    ['as many empty paragraphs as a part may hold', page('<p/>'.repeat(MAX_SECTION_ELEMENTS - FRAME))],
    ['a word over as many elements as it may run over', page('<p>' + '<span>a</span>'.repeat(MAX_WORD_ELEMENTS) + '</p>')],
    ['more one-letter elements than a word may run over, with spaces', page('<p>' + '<span>a</span> '.repeat(MAX_WORD_ELEMENTS * 2) + '</p>')],
    ['one after a hyphen or a line break', page('<p>' + '<b>a</b>-<i>b</i>\n'.repeat(MAX_WORD_ELEMENTS) + '</p>')],
    ['Chinese written without spaces', page('<p>' + '<span>中文</span>'.repeat(MAX_WORD_ELEMENTS * 2) + '</p>')],
    ['Japanese ruby written without spaces', page('<p>' + '<ruby>漢<rt>かん</rt></ruby>'.repeat(MAX_WORD_ELEMENTS) + '</p>')],
    ['Thai written without spaces', page('<p>' + '<span>ภาษา</span>'.repeat(MAX_WORD_ELEMENTS * 2) + '</p>')],
    ['a table of figures written without white space', page('<table>' + '<tr><td>1</td><td>2</td><td><b>3</b></td></tr>'.repeat(MAX_WORD_ELEMENTS) + '</table>')],
    ['pictures and line breaks written without white space', page('<div>' + '<img src="a.png"/><span>a</span><br/>'.repeat(MAX_WORD_ELEMENTS) + '</div>')],
    ['tags in comments, CDATA and processing instructions', page(`<!--${'<p/>'.repeat(MAX_SECTION_ELEMENTS)}--><![CDATA[${'<p/>'.repeat(MAX_SECTION_ELEMENTS)}]]><?pi ${'<p/>'.repeat(MAX_SECTION_ELEMENTS)}?>`)],
    ['tags in attribute values', page(`<p title="${'<b>'.repeat(MAX_SECTION_ELEMENTS)}" alt='${'<b>'.repeat(MAX_SECTION_ELEMENTS)}'>x</p>`)],
  ])('%s is shown', (_, text) => {
    expect(crowdingReport(text)).toBeNull();
  });

  it.each([
    ['a million empty paragraphs', page('<p/>'.repeat(1_000_000)), /holds more than the 500,000 elements a part may hold/],
    ['one more empty paragraph than a part may hold', page('<p/>'.repeat(MAX_SECTION_ELEMENTS - FRAME + 1)), /holds more than the 500,000 elements/],
    ['a million one-letter elements in a paragraph', page('<p>' + '<span>a</span>'.repeat(1_000_000) + '</p>'), /holds more than the 500,000 elements/],
    ['a word over more elements than it may', page('<p>' + '<span>a</span>'.repeat(MAX_WORD_ELEMENTS + 1) + '</p>'), /a word of its text runs over 10,001 elements, more than the 10,000/],
    ['empty elements with no space between them', page('<p><b/>' + '<i></i>'.repeat(MAX_WORD_ELEMENTS * 2) + '</p>'), /runs over 20,001 elements/],
    ['a word whose elements hold attributes with spaces', page('<p>' + '<span class="a b" title=\'x > y\'>a</span>'.repeat(MAX_WORD_ELEMENTS + 5) + '</p>'), /runs over 10,005 elements/],
  ])('%s is not', (_, text, report) => {
    expect(crowdingReport(text)).toMatch(report);
  });
});
