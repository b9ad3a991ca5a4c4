import { describe, expect, it } from 'vitest';
import { NativePageRelease, PageImageCover, pageOfPlace } from './page_image_cover';

// A cover whose back end answers when told to, and what it put on the view.
function coverWith(ready: (index: number) => boolean = () => false) {
  const replies = new Map<number, { resolve: (b: Blob) => void; reject: (e: Error) => void }>();
  const asked: number[] = [];
  const view: string[] = [];
  const cover = new PageImageCover({
    request: (index) =>
      new Promise<Blob>((resolve, reject) => {
        asked.push(index);
        replies.set(index, { resolve, reject });
      }),
    show: async (image) => void view.push(`image ${await image.text()}`),
    hide: () => void view.push('hidden'),
    ready,
  });
  const answer = async (index: number) => {
    replies.get(index)!.resolve(new Blob([`page ${index}`]));
    await new Promise((r) => setTimeout(r, 0));
  };
  const fail = async (index: number) => {
    replies.get(index)!.reject(new Error('no PDFium'));
    await new Promise((r) => setTimeout(r, 0));
  };
  return { cover, asked, view, answer, fail };
}

describe('the back end image of a PDF page', () => {
  it('stands over the view before the book shows the page and goes when it has', async () => {
    const { cover, asked, view, answer } = coverWith();
    cover.cover(0);
    expect(asked).toEqual([0]);
    await answer(0);
    expect(view).toEqual(['image page 0']);
    expect(cover.covering).toBe(true);
    cover.pageShown();
    expect(view).toEqual(['image page 0', 'hidden']);
    expect(cover.covering).toBe(false);
  });

  it('is never shown when the book shows the page first', async () => {
    const { cover, view, answer } = coverWith();
    cover.cover(3);
    cover.pageShown();
    await answer(3);
    expect(view).toEqual([]);
    expect(cover.covering).toBe(false);
  });

  it('of a page gone to replaces the one asked for before', async () => {
    const { cover, asked, view, answer } = coverWith();
    cover.cover(0);
    cover.cover(120);
    await answer(0);
    expect(view).toEqual([]);
    await answer(120);
    expect(asked).toEqual([0, 120]);
    expect(view).toEqual(['image page 120']);
    cover.pageShown();
    expect(view).toEqual(['image page 120', 'hidden']);
  });

  it('is not asked for a page the book has ready, nor for no page', () => {
    const { cover, asked } = coverWith((index) => index === 5);
    cover.cover(5);
    cover.cover(-1);
    cover.cover(Number.NaN);
    expect(asked).toEqual([]);
  });

  it('that the back end cannot draw leaves the view to the book', async () => {
    const { cover, view, fail } = coverWith();
    cover.cover(2);
    await fail(2);
    expect(view).toEqual([]);
    cover.pageShown();
    expect(view).toEqual([]);
  });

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
