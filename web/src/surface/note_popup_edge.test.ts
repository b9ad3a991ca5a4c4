// @vitest-environment happy-dom
// The pop-up a book's note is shown in stands on the page's own colour: its
// edge must stand out from the page around it in both themes (3:1, as any
// boundary a user has to see), or the note seems to float unbounded in the
// text.
import { readFileSync } from 'node:fs';
import { afterEach, expect, it } from 'vitest';
import { colour, over, ratio } from '../contrast_test_support';

const surfaceCss = readFileSync(`${process.cwd()}/src/surface/surface.css`, 'utf8').replace(/^@import[^\n]*\n/gm, '');

afterEach(() => {
  document.head.innerHTML = '';
  document.body.innerHTML = '';
  document.documentElement.removeAttribute('data-reader-surface-startup-theme');
});

it.each([
  ['light', '#fafafa'],
  ['dark', '#1d1d1d'],
])('in the %s theme, the note pop-up has an edge of 3:1 against the page', (mode, page) => {
  const style = document.createElement('style');
  style.textContent = surfaceCss;
  document.head.append(style);
  document.documentElement.setAttribute('data-reader-surface-startup-theme', mode);
  document.body.innerHTML = '<div class="footnote-popup" role="dialog"></div>';
  const pop = getComputedStyle(document.querySelector('.footnote-popup')!);
  expect(Number.parseFloat(pop.borderTopWidth) || 0).toBeGreaterThanOrEqual(1);
  expect(pop.borderTopStyle).toBe('solid');
  expect(ratio(over(colour(pop.borderTopColor), colour(page)), colour(page))).toBeGreaterThanOrEqual(3);
});
