// @vitest-environment happy-dom
import { describe, expect, it } from 'vitest';
import { generatedTextPerElement, MAX_GENERATED_STRING, MAX_KEYFRAMES, MAX_SHADOW_LENGTH_PX, MAX_SHADOWS, rewritePublicationCss } from './publication_css';
import { prepareSectionDocument } from '../document/section_transform';

describe('rewritePublicationCss', () => {
  it.each([
    ['print hyphens and page breaks', 'p { -epub-hyphens: auto; page-break-before: always }', 'p { hyphens: auto; -webkit-column-break-before: always }'],
    ['a page break with space before the colon', 'p{page-break-after :avoid}', 'p{-webkit-column-break-after:avoid}'],
    ['viewport widths', 'div{width:50vw;height:12.5vh}', 'div{width:calc(var(--brindlequay-viewport-width) * 0.5);height:calc(var(--brindlequay-viewport-height) * 0.125)}'],
    ['a negative viewport width', 'div{margin-left: -10vw}', 'div{margin-left: calc(var(--brindlequay-viewport-width) * -0.1)}'],
    ['a unit that is only vw in part', 'div{width:5vwx}', 'div{width:5vwx}'],
    ['break values of pages', 'h1{break-after: avoid-page; break-before:page}', 'h1{break-after: avoid-column; break-before: column}'],
    ['other break values', 'h1{break-inside: avoid}', 'h1{break-inside: avoid}'],
    ['a fixed background', 'body{background: url(a.png) fixed}', 'body{background: url(a.png) scroll}'],
    ['a url that holds the word fixed', 'body{background: url(fixed.png)}', 'body{background: url(fixed.png)}'],
    ['a fixed attachment in capitals', 'body{BACKGROUND-ATTACHMENT: FIXED}', 'body{BACKGROUND-ATTACHMENT: scroll}'],
    ['a function call in a background', 'body{background: image-set("fixed" 1x) fixed}', 'body{background: image-set("fixed" 1x) scroll}'],
    ['bleed declarations', 'div{bleed: 6pt; -epub-bleed: 6pt; duokan-bleed:lefttop}', 'div{--brindlequay-bleed: 6pt; --brindlequay-bleed: 6pt; --brindlequay-bleed:lefttop}'],
    ['comments and strings', '/* page-break-before: always 50vw */ p::before{content:"50vw"}', '/* page-break-before: always 50vw */ p::before{content:"50vw"}'],
    ['a property that only ends in bleed', 'div{nobleed: 1px}', 'div{nobleed: 1px}'],
    ['digits combined by the oldest names', 'span{-epub-text-combine: horizontal} b{-webkit-text-combine:horizontal}', 'span{text-combine-upright: all} b{text-combine-upright: all}'],
    ['digits combined by the older name', 'span{-epub-text-combine-horizontal: all}', 'span{text-combine-upright: all}'],
    ['digits combined by count', 'p{text-combine-upright: digits 3} i{-epub-text-combine-horizontal:digits}', 'p{--brindlequay-combine-digits: 3} i{--brindlequay-combine-digits: 2}'],
    ['combining that is kept', 'span{text-combine-upright: all} q{text-combine-upright:none}', 'span{text-combine-upright: all} q{text-combine-upright:none}'],
    ['full-width text', 'p{-epub-text-transform: -epub-fullwidth} q{text-transform:-epub-fullwidth!important;color:red}', 'p{text-transform: full-width;--brindlequay-full-width: 1} q{text-transform:full-width!important;--brindlequay-full-width: 1 !important;color:red}'],
    ['a text transform that stops full-width text', 'i{text-transform: uppercase}', 'i{text-transform: uppercase;--brindlequay-full-width: 0}'],
    ['upright and sideways text', 'p{-epub-text-orientation: upright} q{-epub-text-orientation: sideways-right}', 'p{text-orientation: upright;--brindlequay-upright: 1} q{text-orientation: sideways;--brindlequay-upright: 0}'],
    ['a box of fixed position', 'div{position: fixed;top:0} p{POSITION:fixed !important}', 'div{position: var(--brindlequay-fixed-position, fixed);top:0} p{POSITION:var(--brindlequay-fixed-position, fixed) !important}'],
    ['a style attribute of fixed position', 'position:fixed;inset:0', 'position:var(--brindlequay-fixed-position, fixed);inset:0'],
    ['positions that are not fixed, and fixed elsewhere', 'a{position:sticky} b{position: fixedly} i{table-layout:fixed} s{content:"position:fixed"}', 'a{position:sticky} b{position: fixedly} i{table-layout:fixed} s{content:"position:fixed"}'],
    // Each filter is a pass over a box's pixels at every paint: 50 on each
    // of 200 paragraphs held the reader's page for 20 s.
    ['a chain of filters past the bound', 'p{filter: blur(2px) drop-shadow(0 0 3px rgb(1, 2, 3)) blur(1px) grayscale(1) blur(9px) sepia(1) !important}', 'p{filter: blur(2px) drop-shadow(0 0 3px rgb(1, 2, 3)) blur(1px) grayscale(1) !important}'],
    ['a chain of backdrop filters past the bound', 'p{-webkit-backdrop-filter:blur(1px) blur(2px) blur(3px) blur(4px) blur(5px);color:red}', 'p{-webkit-backdrop-filter:blur(1px) blur(2px) blur(3px) blur(4px);color:red}'],
    ['filters within the bound', 'p{filter: drop-shadow(0 0 2px red) grayscale(1)} i{filter:url(#f) blur(1px)}', 'p{filter: drop-shadow(0 0 2px red) grayscale(1)} i{filter:url(#f) blur(1px)}'],
    ['blurs and shadows that reach far', 'p{filter:blur(100px) drop-shadow(-3em 2px 1e3PX rgb(0 0 0 / 50%)) brightness(200%)} i{backdrop-filter: blur(.5in)}', 'p{filter:blur(24px) drop-shadow(-24px 2px 24px rgb(0 0 0 / 50%)) brightness(200%)} i{backdrop-filter: blur(24px)}'],
  ])('rewrites %s', (_, css, rewritten) => {
    expect(rewritePublicationCss(css)).toBe(rewritten);
  });
});

// A book's sheet written so that a pattern that tries an open construct
// again from each of its starts would take minutes (the reader's window
// held meanwhile): each is rewritten in one pass, the rule before it
// rewritten and what the engine reads as the open construct kept as it is.
describe('rewritePublicationCss over hostile sheets', () => {
  const before = 'h1{page-break-before:always}';
  const rewritten = 'h1{-webkit-column-break-before:always}';
  it.each([
    ['a url left open over spaces', `p{background: url(${' '.repeat(4000)}`],
    ['a url left open over spaces before a closing brace', `p{background: url("a"${' '.repeat(4000)}}`],
    ['url( over and over', 'url('.repeat(50000)],
    ['a comment left open', `/*${' page-break-after: always'.repeat(10000)}`],
    ['escaped quotes ending in a backslash', '"\\'.repeat(100000)],
    ['escaped apostrophes ending in a backslash', "'\\".repeat(100000)],
  ])('%s', (_, open) => {
    expect(rewritePublicationCss(before + open)).toBe(rewritten + open);
  });

  it.each([
    ['one long word', `body{background: ${'a'.repeat(100000)} fixed}`, `body{background: ${'a'.repeat(100000)} scroll}`],
    ['a call after a long word', `body{background: ${'a'.repeat(100000)} b(fixed) fixed}`, `body{background: ${'a'.repeat(100000)} b(fixed) scroll}`],
  ])('a background of %s', (_, css, expected) => {
    expect(rewritePublicationCss(css)).toBe(expected);
  });
});

// Each shadow of each box or line is painted at every paint: a thousand on
// each of 200 paragraphs took the web view 24 s. A declaration keeps its
// first shadows up to the bound (and its importance); one of fewer, and
// the commas inside a shadow's colour, are left as written.
describe('rewritePublicationCss bounds the shadows of a declaration', () => {
  const shadows = (n: number) => Array.from({ length: n }, (_, i) => `${i}px ${i}px 10px rgba(0, 0, 0, 0.5)`).join(', ');
  it.each([
    ['text shadows past the bound', `p{text-shadow:${shadows(1000)};color:red}`, `p{text-shadow:${shadows(MAX_SHADOWS)};color:red}`],
    ['box shadows past the bound, important', `div{-webkit-box-shadow: ${shadows(10)} !important}`, `div{-webkit-box-shadow: ${shadows(MAX_SHADOWS)} !important}`],
    ['within the bound', `p{box-shadow:${shadows(MAX_SHADOWS)}}`, `p{box-shadow:${shadows(MAX_SHADOWS)}}`],
    ['a shadow custom property left alone', `p{--text-shadow:${shadows(10)}}`, `p{--text-shadow:${shadows(10)}}`],
  ])('%s', (_, css, expected) => {
    expect(rewritePublicationCss(css)).toBe(expected);
  });

  // A shadow's blur and spread are painted as far as they reach around each
  // box or line at every paint: one blurred or spread over a million pixels
  // held each turn for seconds. A longer one is taken as the bound; the
  // offsets, which only move it, and lengths inside its colour or a
  // calculation are kept.
  it.each([
    ['a text shadow blurred far', 'p{text-shadow:0 0 1000000px #f00}', `p{text-shadow:0 0 ${MAX_SHADOW_LENGTH_PX}px #f00}`],
    [
      'box shadows blurred and spread far, in other units, important',
      'p{box-shadow: inset 2px 3px 1e6PX -20in red, 1px 1px 10em 0 rgb(0 0 0 / 50%) !important}',
      `p{box-shadow: inset 2px 3px ${MAX_SHADOW_LENGTH_PX}px -${MAX_SHADOW_LENGTH_PX}px red, 1px 1px ${MAX_SHADOW_LENGTH_PX}px 0 rgb(0 0 0 / 50%) !important}`,
    ],
    ['offsets of any length, and shadows within the bound', 'p{box-shadow:1000000px -5000px 0 red, 0 0 100px 6.25em blue; text-shadow: 0px 1px 2px #000}', 'p{box-shadow:1000000px -5000px 0 red, 0 0 100px 6.25em blue; text-shadow: 0px 1px 2px #000}'],
    ['the colour first, its numbers no lengths', 'p{text-shadow:rgba(0, 0, 0, 255) 1px 2px 300px}', `p{text-shadow:rgba(0, 0, 0, 255) 1px 2px ${MAX_SHADOW_LENGTH_PX}px}`],
    ['a calculation and a variable left as written', 'p{box-shadow:0 0 calc(1000px + var(--a, 5000px)) var(--spread) red}', 'p{box-shadow:0 0 calc(1000px + var(--a, 5000px)) var(--spread) red}'],
    ['past the bound of shadows, the kept ones bounded', `p{text-shadow:${Array(6).fill('0 0 1000px red').join(', ')}}`, `p{text-shadow:${Array(MAX_SHADOWS).fill(`0 0 ${MAX_SHADOW_LENGTH_PX}px red`).join(', ')}}`],
  ])('%s', (_, css, expected) => {
    expect(rewritePublicationCss(css)).toBe(expected);
  });
});

// Each keyframe of an animation is weighed against the others for every
// element it animates: 10,000 over 200 paragraphs held the page 20 s. An
// animation keeps its first keyframes up to the bound; one of fewer, and
// the rules around it, are left as written.
describe('rewritePublicationCss bounds the keyframes of an animation', () => {
  const frames = (n: number) => Array.from({ length: n }, (_, i) => `${(i * 100) / n}%{margin-left:${i}px}`).join('');
  it.each([
    ['past the bound', `p{color:red}@keyframes k{${frames(MAX_KEYFRAMES + 500)}}h1{color:blue}`, `p{color:red}@keyframes k{${frames(MAX_KEYFRAMES + 500).split('}').slice(0, MAX_KEYFRAMES).join('}')}}}h1{color:blue}`],
    ['prefixed, in a group, two of them', `@media screen{@-webkit-keyframes a{${frames(300)}}@keyframes b{${frames(300)}}}`, `@media screen{@-webkit-keyframes a{${frames(300).split('}').slice(0, MAX_KEYFRAMES).join('}')}}}@keyframes b{${frames(300).split('}').slice(0, MAX_KEYFRAMES).join('}')}}}}`],
    ['within the bound', `@keyframes k{${frames(MAX_KEYFRAMES)}}`, `@keyframes k{${frames(MAX_KEYFRAMES)}}`],
    ['left open', `@keyframes k{${frames(300)}`, `@keyframes k{${frames(300).split('}').slice(0, MAX_KEYFRAMES).join('}')}}`],
  ])('%s', (_, css, expected) => {
    expect(rewritePublicationCss(css)).toBe(expected);
  });
});

// Text a sheet generates is laid out for every element it applies to:
// quotation marks of 10,000 characters over 200 nested quotations held the
// reader's page for 20 s. The strings of a declaration that generates text
// are cut to a bound in all, at a whole character or escape, and closed, and
// each of a quotation's marks to the bound; strings elsewhere, and short
// ones, are kept.
describe('rewritePublicationCss bounds the text a sheet generates', () => {
  const long = 'x'.repeat(10000);
  const cut = 'x'.repeat(MAX_GENERATED_STRING);
  const almost = 'x'.repeat(MAX_GENERATED_STRING - 1);
  it.each([
    ['quotation marks', `q{quotes:"${long}" '${long}' "\\201C" "\\201D"}`, `q{quotes:"${cut}" '${cut}' "\\201C" "\\201D"}`, 2 * MAX_GENERATED_STRING],
    ['text before a box', `p::before{content:"${long}" counter(c) "${long}"}`, `p::before{content:"${cut}" counter(c) ""}`, MAX_GENERATED_STRING + 8],
    ['many strings in one declaration', `p::after{content:${' "abcd"'.repeat(100)}}`, `p::after{content:${' "abcd"'.repeat(64)}${' ""'.repeat(36)}}`, MAX_GENERATED_STRING],
    ['a marker and a custom property', `li{list-style-type:"${long}"} :root{--mark: "${long}"}`, `li{list-style-type:"${cut}"} :root{--mark: "${cut}"}`, 2 * MAX_GENERATED_STRING],
    ['a string left open at the end of the sheet', `h1::after{CONTENT : '${long}`, `h1::after{CONTENT : '${cut}'`, MAX_GENERATED_STRING],
    ['an escape at the cut', `p::before{content:"${almost}\\201C${long}"}`, `p::before{content:"${almost}\\201C"}`, MAX_GENERATED_STRING + 4],
    ['an escaped quote at the cut', `p::before{content:"${almost}\\"${long}"}`, `p::before{content:"${almost}\\""}`, MAX_GENERATED_STRING + 1],
    ['counters, the two declarations that give most', 'p::after{content: counter(c) " " counters(c, ".")} h1::before{content:"Part "} h2::before{content:"A"}', 'p::after{content: counter(c) " " counters(c, ".")} h1::before{content:"Part "} h2::before{content:"A"}', 26 + 5],
    ['strings that generate nothing', `p[title="${long}"]{font-family:"${long}"} p{content:"short"}`, `p[title="${long}"]{font-family:"${long}"} p{content:"short"}`, 5],
    ['a property that only ends in content', `p{align-content:"${long}"}`, `p{align-content:"${long}"}`, 0],
  ])('%s', (_, css, expected, perElement) => {
    expect(rewritePublicationCss(css)).toBe(expected);
    // (an escape counts as its characters as written, a counter as a few)
    expect(generatedTextPerElement(css)).toBe(perElement);
  });
});

const xhtml = (body: string, head = '') => `<html xmlns="http://www.w3.org/1999/xhtml"><head>${head}</head><body>${body}</body></html>`;

describe('prepareSectionDocument', () => {
  it('takes every script out of a document unless book scripts are allowed', async () => {
    const doc = xhtml('<p onclick="parent.x()">a</p><a href="javascript:alert(1)">b</a><script>window.webkit</script>', '<script src="s.js"></script>');
    const off = await prepareSectionDocument('application/xhtml+xml', doc, { allowScripts: false }) as string;
    expect(off).not.toMatch(/script|onclick|javascript:/);
    expect(off).toContain('<p>a</p>');
    const on = await prepareSectionDocument('application/xhtml+xml', doc, { allowScripts: true }) as string;
    expect(on).toContain('<script>window.webkit</script>');
    expect(on).toContain('onclick');
  });

  it('rewrites style elements, style attributes and style sheets', async () => {
    const doc = await prepareSectionDocument('application/xhtml+xml', xhtml('<p style="page-break-before: always">a</p>', '<style>p{width:10vw}</style>'), { allowScripts: false }) as string;
    expect(doc).toContain('-webkit-column-break-before: always');
    expect(doc).toContain('calc(var(--brindlequay-viewport-width) * 0.1)');
    expect(await prepareSectionDocument('text/css', 'p{-epub-hyphens:auto}', { allowScripts: false })).toBe('p{hyphens:auto}');
  });

  it('gives an XHTML document without a head one, where the reader puts its styles', async () => {
    const headless = '<html xmlns="http://www.w3.org/1999/xhtml"><body><p>a</p></body></html>';
    const out = (await prepareSectionDocument('application/xhtml+xml', headless, { allowScripts: false })) as string;
    const doc = new DOMParser().parseFromString(out, 'application/xhtml+xml');
    expect(doc.head).not.toBeNull();
    expect(doc.documentElement.firstElementChild?.localName).toBe('head');
    expect(doc.body?.textContent).toBe('a');
    const kept = (await prepareSectionDocument('application/xhtml+xml', xhtml('<p>b</p>', '<title>t</title>'), { allowScripts: false })) as string;
    expect(kept.match(/<head/g)).toHaveLength(1);
  });

  it('leaves other data alone', async () => {
    const blob = new Blob(['x']);
    expect(await prepareSectionDocument('image/png', blob, { allowScripts: false })).toBe(blob);
    expect(await prepareSectionDocument('text/plain', '50vw', { allowScripts: false })).toBe('50vw');
  });

  it('repairs footnote links of a document that has numbered anchors', async () => {
    const names: string[] = [];
    const repairFootnotes = async (doc: Document, name: string) => {
      names.push(name);
      doc.getElementById('noteBack_1')?.setAttribute('href', '#x');
    };
    const doc = await prepareSectionDocument('application/xhtml+xml', xhtml('<sup><a id="noteBack_1">[1]</a></sup>'), { allowScripts: false, name: 'a.xhtml', repairFootnotes });
    expect(doc).toContain('href="#x"');
    await prepareSectionDocument('application/xhtml+xml', xhtml('<p>plain</p>'), { allowScripts: false, name: 'b.xhtml', repairFootnotes });
    expect(names).toEqual(['a.xhtml']);
  });
});
