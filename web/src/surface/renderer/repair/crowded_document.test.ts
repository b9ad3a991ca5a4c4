import { describe, expect, it, vi } from 'vitest';
import {
  attributeCrowding,
  crowdingReport,
  cssImports,
  EVERY_ELEMENT_INLINE,
  judgeCrowding,
  MAX_ELEMENT_ATTRIBUTES,
  MAX_SECTION_ATTRIBUTES,
  MAX_SECTION_ELEMENTS,
  MAX_STYLE_TEXT,
  MAX_WORD_ELEMENTS,
  styleSheetLinks,
} from './crowded_document';

const page = (body: string, head = '') => `<?xml version="1.0" encoding="utf-8"?><html xmlns="http://www.w3.org/1999/xhtml"><head><title>t</title>${head}</head><body>\n${body}\n</body></html>`;
// The elements of `page` besides those of its body.
const FRAME = 4;
const SVG = 'http://www.w3.org/2000/svg';
const span = (n: number) => '<span>a</span>'.repeat(n);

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
    ['a drawing in a line of more shapes than a word may run over', page(`<p>a<svg xmlns="${SVG}"><g>${'<path d="M0 0h1"/>'.repeat(MAX_WORD_ELEMENTS * 2)}</g><svg/></svg>b</p>`)],
  ])('%s is shown', (_, text) => {
    expect(crowdingReport(text)).toBeNull();
  });

  it.each([
    ['a million empty paragraphs', page('<p/>'.repeat(1_000_000)), /holds more than the 500,000 elements a part may hold$/],
    ['one more empty paragraph than a part may hold', page('<p/>'.repeat(MAX_SECTION_ELEMENTS - FRAME + 1)), /holds more than the 500,000 elements/],
    ['a million one-letter elements in a paragraph', page('<p>' + '<span>a</span>'.repeat(1_000_000) + '</p>'), /holds more than the 500,000 elements/],
    ['a word over more elements than it may', page('<p>' + '<span>a</span>'.repeat(MAX_WORD_ELEMENTS + 1) + '</p>'), /a word of its text runs over 10,001 elements, more than the 10,000/],
    ['empty elements with no space between them', page('<p><b/>' + '<i></i>'.repeat(MAX_WORD_ELEMENTS * 2) + '</p>'), /runs over 20,001 elements/],
    ['a word whose elements hold attributes with spaces', page('<p>' + '<span class="a b" title=\'x > y\'>a</span>'.repeat(MAX_WORD_ELEMENTS + 5) + '</p>'), /runs over 10,005 elements/],
    ['a word over more elements than it may in the HTML a drawing holds', page(`<p><svg xmlns="${SVG}"><foreignObject>${span(MAX_WORD_ELEMENTS + 1)}</foreignObject></svg></p>`), /runs over 10,002 elements/],
    ['a word over more elements than it may after a drawing', page(`<p><svg xmlns="${SVG}"><svg/><path/></svg>${span(MAX_WORD_ELEMENTS + 1)}</p>`), /runs over 10,001 elements/],
  ])('%s is not', (_, text, report) => {
    expect(crowdingReport(text)).toMatch(report);
  });

  // Elements the engine builds a tree of its own for, or a player, count by
  // what they cost it.
  const details = (n: number) => '<details><summary>S</summary><p>Body.</p></details>'.repeat(n);
  const players = (n: number, tag: string, attributes = '') => `<p><${tag}${attributes}>No player.</${tag}></p>`.repeat(n);
  const DETAILS_ROOM = Math.floor((MAX_SECTION_ELEMENTS - FRAME) / 17);
  it.each([
    ['a chapter of some disclosures, form controls and players', page(details(100) + '<p><input value="a"/><select><option>b</option></select><meter value="1">c</meter></p>'.repeat(100) + players(20, 'audio', ' controls="controls"')), null],
    ['as many disclosures as a part may hold', page(details(DETAILS_ROOM)), null],
    ['one more disclosure', page(details(DETAILS_ROOM + 1)), /holds more than the 500,000 elements a part may hold, counted by what they cost$/],
    ['100,000 disclosures', page(details(100_000)), /holds more than the 500,000 elements/],
    ['40,000 form controls', page('<p><input value="a"/></p>'.repeat(40_000)), /holds more than the 500,000 elements/],
    ['3,000 players', page(players(3000, 'video')), null],
    ['4,000 players', page(players(4000, 'video')), /holds more than the 500,000 elements/],
    ['150 players with controls', page(players(150, 'audio', ' controls="controls"')), null],
    ['200 players with controls', page(players(200, 'audio', ' controls="controls"')), /holds more than the 500,000 elements a part may hold, counted by what they cost$/],
    ['200 players with controls written as HTML writes them', `<!DOCTYPE html><body>${players(200, 'VIDEO', ' preload=none CONTROLS')}`, /holds more than the 500,000 elements/],
    ['200 players that name controls only in their text', page(players(200, 'audio', ' title="controls"')), null],
  ])('%s', (_, text, report) => {
    if (report === null) expect(crowdingReport(text, [], text.startsWith('<!DOCTYPE'))).toBeNull();
    else expect(crowdingReport(text, [], text.startsWith('<!DOCTYPE'))).toMatch(report);
  });

  it('reads a word after a drawing the HTML parser closes', () => {
    expect(crowdingReport(`<!DOCTYPE html><p><svg><path/><p>${span(MAX_WORD_ELEMENTS + 1)}</p>`, [], true)).toMatch(/runs over 10,001 elements/);
  });
});

// One word of `n` one-letter elements of the tag `name`, in a paragraph.
const word = (n: number, tag = 'span', attributes = '') => `<p>${`<${tag}${attributes}>a</${tag}>`.repeat(n)}</p>`;
const attributes = (n: number, quote = '"') => Array.from({ length: n }, (_, i) => ` a${i}=${quote}${quote}`).join('');
const withEntities = (subset: string, body: string) => `<?xml version="1.0"?><!DOCTYPE html [${subset}]>\n${page(body)}`;

describe('a content document judged by what will be laid out', () => {
  it.each([
    ['elements written in an entity, named once', withEntities(`<!ENTITY w "${'<i>a</i>'.repeat(MAX_WORD_ELEMENTS + 1)}">`, '<p>x&w;x</p>'), /a word of its text runs over 10,001 elements/],
    ['elements of an entity named by another', withEntities(`<!ENTITY a "${'<i>a</i>'.repeat(101)}"><!ENTITY b "${'&a;'.repeat(100)}">`, '<p>&b;</p>'), /runs over 10,100 elements/],
    ['elements written as character references in an entity', withEntities(`<!ENTITY w "${'&#60;i>a&#x3C;/i>'.repeat(MAX_WORD_ELEMENTS + 1)}">`, '<p>&w;</p>'), /runs over 10,001 elements/],
    ['attributes of an element in an entity', withEntities(`<!ENTITY t "<b${attributes(MAX_ELEMENT_ATTRIBUTES + 1, "'")}/>">`, '<p>&t;</p>'), /an element holds 1,001 attributes, more than the 1,000/],
    ['blocks styled inline by the document', page(word(MAX_WORD_ELEMENTS + 1, 'div'), '<style>div { display: inline }</style>'), /runs over 10,001 elements/],
    ['blocks styled inline in a CDATA section of a style element, among other rules', page(word(MAX_WORD_ELEMENTS + 1, 'div'), '<style><![CDATA[ p { color: red } /* } */ @media screen { p > div { display: inline !important } } ]]></style>'), /runs over 10,001/],
    ['blocks styled inline one by one', page(word(MAX_WORD_ELEMENTS + 1, 'div', ' style="color: red; display:inline-block"')), /runs over 10,001/],
    ['cells whose styles are reset', page(word(MAX_WORD_ELEMENTS + 1, 'td'), '<style>td.x, * { all: unset }</style>'), /runs over 10,00\d elements/],
    ['blocks of a class styled inline, with an id', page(word(MAX_WORD_ELEMENTS + 1, 'div', ' class="c x" id="d"'), '<style>.x#d:not(.y) { display: contents }</style>'), /runs over 10,001/],
    ['Chinese written without spaces whose words are kept whole', page(word(MAX_WORD_ELEMENTS + 1).replace(/>a</g, '>中文<'), '<style>p { word-break: keep-all }</style>'), /runs over 10,001/],
    ['blocks floated within a word', page(`<p>${'a<div>a</div>'.repeat(MAX_WORD_ELEMENTS + 1)}</p>`, '<style>div { float: left }</style>'), /runs over 10,001/],
    ['blocks placed absolutely within a word', page(`<p>${'a<div style="position: absolute">a</div>'.repeat(MAX_WORD_ELEMENTS + 1)}</p>`), /runs over 10,001/],
    ['blocks under more style sheet text than is read', page(word(MAX_WORD_ELEMENTS + 1, 'div'), `<style>${'p { color: red }'.repeat(MAX_STYLE_TEXT / 16 + 1)} p { display: block }</style>`), /runs over 10,00\d elements/],
    ['paragraphs whose display is left to a variable', page(word(MAX_WORD_ELEMENTS + 1, 'p'), '<style>p { display: var(--d) }</style>'), /runs over 10,00\d elements/],
    ['an element of more attributes than it may hold', page(`<p${attributes(MAX_ELEMENT_ATTRIBUTES + 1)}>x</p>`), /an element holds 1,001 attributes/],
    ['more attributes than a part may hold', page(`<b${attributes(5)}/>`.repeat(MAX_SECTION_ATTRIBUTES / 5 + 1)), /more than the 1,000,000 attributes a part may hold/],
  ])('%s is not shown', (_, text, report) => {
    expect(crowdingReport(text)).toMatch(report);
  });

  it.each([
    ['an entity of a few elements named often', withEntities('<!ENTITY logo "<img src=\'l.png\'/>"><!ENTITY nbsp "&#160;">', '<p>a&nbsp;&logo;</p>\n'.repeat(2000))],
    ['blocks styled inline under another class', page(word(MAX_WORD_ELEMENTS + 1, 'div', ' class="y"'), '<style>div.x { display: inline }</style>')],
    ['blocks whose pseudo-elements are styled inline', page(word(MAX_WORD_ELEMENTS + 1, 'div'), '<style>div::before, div:after { display: inline }</style>')],
    ['blocks floated nowhere and placed as they come', page(`<p>${'a<div>a</div>'.repeat(MAX_WORD_ELEMENTS + 1)}</p>`, '<style>div { float: none !important; position: relative }</style>')],
    ['blocks styled as blocks of other kinds', page(word(MAX_WORD_ELEMENTS + 1, 'div'), '<style>div { display: flex } p > div { display: block flow-root; color: red }</style>')],
    ['as many attributes as an element may hold', page(`<p${attributes(MAX_ELEMENT_ATTRIBUTES)}>x</p>`)],
  ])('%s is shown', (_, text) => {
    expect(crowdingReport(text)).toBeNull();
  });

  it('judges blocks by the style sheets the document links', () => {
    const text = page(word(MAX_WORD_ELEMENTS + 1, 'li'));
    expect(crowdingReport(text)).toBeNull();
    expect(crowdingReport(text, ['ul li { display: inline }'])).toMatch(/runs over 10,001/);
    expect(crowdingReport(text, EVERY_ELEMENT_INLINE)).toMatch(/runs over 10,00\d elements/);
    const japanese = page(word(MAX_WORD_ELEMENTS + 1).replace(/>a</g, '>かな<'));
    expect(crowdingReport(japanese)).toBeNull();
    expect(crowdingReport(japanese, ['p { word-break : KEEP-ALL }'])).toMatch(/runs over 10,001/);
    expect(crowdingReport(japanese, EVERY_ELEMENT_INLINE)).toMatch(/runs over 10,00\d elements/);
  });

  // The HTML parser reads markup that XML calls an error: what it reads as
  // elements counts, however the text hides them from an XML reading.
  it.each([
    ['a quote in a title', `<title><x a="</title>${word(MAX_WORD_ELEMENTS + 1)}">`],
    ['a quote in a style element closed early', `<style/><style><x a="</style>${word(MAX_WORD_ELEMENTS + 1)}">`],
    ['a quote in a bogus comment', `</ "> ${word(MAX_WORD_ELEMENTS + 1)} ">`],
    ['a comment that ends at once', `<!--> ${word(MAX_WORD_ELEMENTS + 1)} -->`],
    ['a processing instruction of one ">"', `<? > ${word(MAX_WORD_ELEMENTS + 1)} ?>`],
    ['elements that leave a drawing', `<svg><title><p>${word(MAX_WORD_ELEMENTS + 1)}</p></title></svg>`],
    ['attributes without values', `<p${' a'.repeat(MAX_ELEMENT_ATTRIBUTES + 1)}>x</p>`],
    ['attributes of an end tag', `<p>x</p${attributes(MAX_ELEMENT_ATTRIBUTES + 1)}>`],
  ])('an HTML document of %s is not shown', (_, body) => {
    expect(crowdingReport(`<html><body>${body}</body></html>`, [], true)).not.toBeNull();
  });

  it('reads the text of raw text elements in an HTML document as text', () => {
    expect(crowdingReport(`<html><head><title>${'<b>'.repeat(MAX_SECTION_ELEMENTS + 1)}</title><script>${'<i>'.repeat(MAX_SECTION_ELEMENTS + 1)}</script></head><body>a</body></html>`, [], true)).toBeNull();
  });

  it('asks for the style sheets only when they matter', async () => {
    const sheets = vi.fn(async () => ['div { display: inline }']);
    // under every element inline, the page's own elements join the word
    expect(await judgeCrowding(page(word(MAX_WORD_ELEMENTS - 10)), false, sheets)).toBeNull();
    expect(sheets).not.toHaveBeenCalled();
    expect(await judgeCrowding(page(word(MAX_WORD_ELEMENTS + 1, 'p')), false, sheets)).toBeNull();
    expect(await judgeCrowding(page(word(MAX_WORD_ELEMENTS + 1, 'div')), false, sheets)).toMatch(/runs over 10,001/);
    expect(sheets).toHaveBeenCalledTimes(2);
  });
});

describe('a package or navigation document judged by what parsing it costs', () => {
  it.each([
    ['a package element of more attributes than it may hold', `<package${attributes(MAX_ELEMENT_ATTRIBUTES + 1)}><manifest/></package>`, /an element holds 1,001 attributes/],
    ['a link of the contents of more attributes than it may hold', `<html><body><nav><ol><li><a href="a.xhtml"${attributes(200_000)}>a</a></li></ol></nav></body></html>`, /an element holds 200,001 attributes/],
    ['a million entries', `<ncx><navMap>${'<navPoint><content src="a.xhtml"/></navPoint>'.repeat(1_000_000)}</navMap></ncx>`, null],
  ])('%s', (_, text, report) => {
    if (report) expect(attributeCrowding(text)).toMatch(report);
    else expect(attributeCrowding(text)).toBeNull();
  });
});

describe('the style sheets of a document', () => {
  it('are those it links and its style elements import', () => {
    const text =
      '<?xml-stylesheet type="text/css" href="x.css"?><html><head><link rel="stylesheet" href="a.css"/><link href=\'b.css\' rel="alternate stylesheet"/>' +
      '<link rel="icon" href="i.png"/><style>@import url("c.css"); @import \'d.css\' screen;</style></head></html>';
    expect(styleSheetLinks(text)).toEqual(['x.css', 'a.css', 'b.css', 'c.css', 'd.css']);
    expect(cssImports('/* @import "no.css"; */ @import url(e.css); p { color: red }')).toEqual(['e.css']);
  });
});

// Documents made at random of the pieces the scan tells apart, each a run
// of pieces written over and over (mostly markup that makes long words,
// now and then a piece that opens or ends something): it never fails, and a
// document it passes under every element inline it passes under any styles
// (the loaders read a document's sheets only when the first fails).
describe('a content document of random markup', () => {
  const plain = ['<p>', '</p>', '<div class="x">', '</div>', '<span>a</span>', '<br/>', 'a', '<td>', '<img src=x>', '<i/>', '&w;', '<b style="display:block">'];
  const tricky = [
    ' ', '-', '中', '"', "'", '>', '<', '</', '<!--', '-->', '--!>', '<!-->', '<![CDATA[', ']]>', '<?', '?>', '&#60;', '<style>', '</style>',
    'div{display:inline}', '.x{display:contents}', '@media s{', '}', '<title>', '</title>', '<svg>', '</svg>', ' a="', ' b=c', ' style="display:inline"',
  ];
  let seed = 2027;
  const random = (n: number) => ((seed = (Math.imul(seed, 1103515245) + 12345) >>> 0), (seed >>> 16) % n);
  const piece = () => (random(8) ? plain[random(plain.length)] : tricky[random(tricky.length)]);
  const doctype = '<!DOCTYPE html [<!ENTITY w "<i>a</i><i>a</i>">]>';
  const documents = Array.from({ length: 300 }, () => doctype + Array.from({ length: 3 + random(12) }, piece).join('').repeat(1 + random(4000)));

  it.each([false, true])('is judged without fault, and never worse under its own styles than under every element inline (read as HTML: %s)', (html) => {
    let reported = 0;
    for (const text of documents) {
      const worst = crowdingReport(text, EVERY_ELEMENT_INLINE, html);
      const own = crowdingReport(text, ['p { display: block }'], html);
      if (worst === null) expect(own).toBeNull();
      else reported++;
    }
    // the pieces make crowds often enough to try the second judgement (a
    // drawing left open, whose shapes make no word, ends some)
    expect(reported).toBeGreaterThan(documents.length / 5);
  });

  // A document that declares no entities has its text passed over from the
  // first character that ends a word to the next tag; one that declares
  // some is read character by character, for the entities it names.
  it.each([false, true])('is judged alike whether or not it declares an entity it never names (read as HTML: %s)', (html) => {
    let reported = 0;
    for (const text of documents) {
      const body = text.slice(doctype.length);
      const report = crowdingReport(body, EVERY_ELEMENT_INLINE, html);
      expect(crowdingReport('<!DOCTYPE html [<!ENTITY unnamed "u">]>' + body, EVERY_ELEMENT_INLINE, html)).toBe(report);
      if (report !== null) reported++;
    }
    expect(reported).toBeGreaterThan(documents.length / 5);
  });
});
