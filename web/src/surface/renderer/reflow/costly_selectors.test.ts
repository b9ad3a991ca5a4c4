import { describe, expect, it } from 'vitest';
import { costlySelectorCount, isCostlySelector, withoutCostlySelectors } from './costly_selectors';

// The selectors whose matching costs the square of a run of siblings in the
// web view (measured there over 50,000 paragraphs of one parent: each of
// these took seconds, the others half a second, as the paragraphs alone).
describe('a costly selector', () => {
  it.each([
    ['h1 ~ p', true],
    [':is(.a ~ p)', true],
    ['p:nth-last-child(3n+1)', true],
    ['p:not(:nth-last-child(2))', true],
    ['p:nth-last-of-type(2)', true],
    ['p:nth-of-type(3n+1)', true],
    ['p:has(+ .x)', true],
    ['p:has(~ .x)', true],
    ['p:has(> a + b)', true],
    ['p + p', false],
    ['p:nth-child(2n+1)', false],
    ['p:first-of-type', false],
    ['p:last-child', false],
    ['div:has(> .x)', false],
    ['div:has(p:nth-child(2n+1))', false],
    ['[title~="a"] p', false],
    ['[lang|=en]', false],
    ['.a\\~b', false],
    ['.x\\:nth-of-type', false],
  ])('%s: %s', (selector, costly) => {
    expect(isCostlySelector(selector)).toBe(costly);
  });
});

describe('a sheet without its costly selectors', () => {
  it.each([
    ['a rule of costly selectors alone goes', 'h1 ~ p { color: red } p { margin: 0 }', ' p { margin: 0 }'],
    ['a list keeps its other selectors', 'h1 ~ p, p.first, li:nth-last-child(2) { color: red }', ' p.first{ color: red }'],
    ['in grouping rules, nested too', '@media screen { @supports (display: grid) { p:nth-of-type(2) { color: red } h1 { color: blue } } }', '@media screen { @supports (display: grid) { h1 { color: blue } } }'],
    ['in a nested rule', 'p { color: red; & ~ p { color: blue } }', 'p { color: red; }'],
    ['a first or last position counted from an end is the cheap one', 'p:nth-last-child( 1 ), p:nth-of-type(1), p:nth-last-of-type(1) { color: red }', 'p:last-child, p:first-of-type, p:last-of-type { color: red }'],
    ['strings, comments and other at-rules are left', '/* a ~ b */ p::before { content: "~ :nth-of-type(2)" } @font-face { font-family: "a~b"; src: url(a~b.woff) } @keyframes k { from { opacity: 0 } }', '/* a ~ b */ p::before { content: "~ :nth-of-type(2)" } @font-face { font-family: "a~b"; src: url(a~b.woff) } @keyframes k { from { opacity: 0 } }'],
    ['a sheet of none is as it was', 'p + p { margin: 0 } [title~="x"] { color: red }', 'p + p { margin: 0 } [title~="x"] { color: red }'],
    ['an unclosed rule goes to the end of the sheet', 'p { color: red } h1 ~ p { color: blue', 'p { color: red }'],
  ])('%s', (_, css, made) => {
    expect(withoutCostlySelectors(css)).toBe(made);
  });

  it('counts each costly selector once, in any list or group', () => {
    expect(costlySelectorCount('h1 ~ p, p.first, li:nth-last-child(2) {} @media print { p:has(+ p) {} } p:nth-child(2n+1) {} p::before { content: "~" }')).toBe(3);
    expect(costlySelectorCount('p:nth-last-child(1), p { }')).toBe(0);
  });

  // Rules nested past the depth read are judged by their text.
  it('drops a block nested thousands deep where its text may hold a costly selector', () => {
    const deep = (inner: string) => '@media screen {'.repeat(5000) + inner + '}'.repeat(5000);
    expect(withoutCostlySelectors(deep('h1 ~ p { color: red }'))).not.toContain('~');
    expect(withoutCostlySelectors(deep('h1 { color: red }'))).toContain('h1 { color: red }');
    expect(costlySelectorCount(deep('h1 ~ p { color: red }'))).toBe(1);
  });
});
