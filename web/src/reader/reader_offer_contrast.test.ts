// @vitest-environment happy-dom
// The answers of the offers that stand over the top of the book (a place
// read on another device, a book's scripts): the offer is dark in both
// themes, and its buttons stay readable on it in both.
import { readFileSync } from 'node:fs';
import { afterEach, expect, it } from 'vitest';
import { colour, over, ratio } from '../contrast_test_support';

const readerCss = readFileSync(`${process.cwd()}/src/reader/reader.css`, 'utf8').replace(/^@import[^\n]*\n/gm, '');

afterEach(() => {
  document.head.innerHTML = '';
  document.body.innerHTML = '';
  document.documentElement.removeAttribute('data-app-theme');
});

it.each(['light', 'dark'])('in the %s theme, the offer\'s other answers reach 4.5:1', (theme) => {
  const style = document.createElement('style');
  style.textContent = readerCss;
  document.head.append(style);
  if (theme === 'dark') document.documentElement.setAttribute('data-app-theme', 'dark');
  document.body.innerHTML = '<div class="reader-device-offer reader-scripts-offer"><button class="button primary">Allow</button><button class="button">Not now</button></div>';
  const offer = getComputedStyle(document.querySelector('.reader-device-offer')!);
  const button = getComputedStyle(document.querySelectorAll('button')[1]);
  const behind = over(colour(offer.backgroundColor), colour('#ffffff'));
  expect(ratio(colour(button.color), over(colour(button.backgroundColor), behind))).toBeGreaterThanOrEqual(4.5);
});
