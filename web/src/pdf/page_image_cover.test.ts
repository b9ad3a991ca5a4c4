import { describe, expect, it } from 'vitest';
import { NativePageRelease, pageOfPlace } from './page_image_cover';

describe('the page a saved place names', () => {
  it.each([
    ['pdf-page:0', 0],
    ['pdf-page:41', 41],
    ['epubcfi(/6/2!)', 0],
    ['epubcfi(/6/84)', 41],
    ['epubcfi(/6/84!/4/2:0)', 41],
    ['epubcfi(/6/0)', null],
    ['epubcfi(/6/3)', null],
    ['pdf-page:-1', null],
    ['pdf-page:', null],
    ['chapter.xhtml', null],
    ['', null],
    [null, null],
  ])('finds the page of the saved place %s', (place, page) => {
    expect(pageOfPlace(place)).toBe(page);
  });
});

describe("the back end's native page over the reader page", () => {
  // What the page does, in order, and what the back end is told: the page
  // the book opens at, and that the native page goes.
  it.each([
    { steps: ['opening 0'], told: ['at 0'] },
    { steps: ['opening 0', 'shown'], told: ['at 0', 'go'] },
    { steps: ['opening 0', 'shown', 'shown'], told: ['at 0', 'go'] },
    // Opened elsewhere than the first page: the back end keeps its drawing
    // only when it drew that page.
    { steps: ['opening 7'], told: ['at 7'] },
    { steps: ['opening 7', 'shown'], told: ['at 7', 'go'] },
    // At a place that names no page, or as no PDF: told to go at once.
    { steps: ['opening null'], told: ['go'] },
    { steps: ['opening null', 'shown'], told: ['go'] },
    // A later book (the same page once again) tells nothing more.
    { steps: ['opening 0', 'shown', 'opening 3'], told: ['at 0', 'go'] },
  ])('$steps tells it $told', ({ steps, told }) => {
    const heard: string[] = [];
    const release = new NativePageRelease((opening) => heard.push(opening === undefined ? 'go' : `at ${opening}`));
    for (const step of steps) {
      if (step === 'shown') release.release();
      else release.opening(step === 'opening null' ? null : Number(step.split(' ')[1]));
    }
    expect(heard).toEqual(told);
  });
});
