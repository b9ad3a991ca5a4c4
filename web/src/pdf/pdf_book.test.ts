// @vitest-environment happy-dom
import { afterEach, describe, expect, it, vi } from 'vitest';
import { makePDF } from './pdf_book';

// A back end of `pages` pages of 600 x 800 points, each with one line of
// text, and what it was asked for.
function backEnd(pages = 6) {
  const drawn: string[] = [];
  const read: Array<number | undefined> = [];
  const options = {
    drawPage: async (index: number, box: { width: number; height: number; pixelRatio: number }) => {
      drawn.push(`${index}@${Math.round(box.width)}x${Math.round(box.height)}`);
      return new Blob([`page ${index}`], { type: 'image/png' });
    },
    readLayout: async (index?: number) => {
      read.push(index);
      if (index === undefined) {
        return { pages, title: 'Tide Tables', author: null, outline: [{ title: 'Spring', page: 2, items: [{ title: 'Neap', page: null, items: [] }] }] };
      }
      return { width: 600, height: 800, runs: [[`Line of page ${index + 1}`, 60, 80, 200, 12, true]] };
    },
  };
  return { options, drawn, read };
}

describe('a PDF read and drawn by the back end', () => {
  const urls = new Map<string, Blob>();
  let next = 0;
  vi.spyOn(URL, 'createObjectURL').mockImplementation((blob) => {
    const url = `blob:test/${next++}`;
    urls.set(url, blob as Blob);
    return url;
  });
  vi.spyOn(URL, 'revokeObjectURL').mockImplementation((url) => void urls.delete(url));
  const documentAt = async (src: string) => new DOMParser().parseFromString(await urls.get(src)!.text(), 'text/html');
  afterEach(() => urls.clear());

  it('gives the pages, outline and title, and a page as its drawing under its text', async () => {
    const { options, drawn } = backEnd();
    Object.assign(globalThis, { innerWidth: 900, innerHeight: 600, devicePixelRatio: 1 });
    const book = await makePDF(null, options);
    expect(book.sections).toHaveLength(6);
    expect(book.metadata).toEqual({ title: 'Tide Tables', author: undefined });
    expect(book.toc).toEqual([{ label: 'Spring', href: '2', subitems: [{ label: 'Neap', href: '', subitems: undefined }] }]);

    const { src } = await book.sections[1].load();
    const doc = await documentAt(src);
    const image = doc.querySelector('.pdf-page > img');
    // Drawn to fit the window: 800 points into 600 pixels.
    expect(drawn).toEqual(['1@450x600']);
    expect(await urls.get(image!.getAttribute('src')!)!.text()).toBe('page 1');
    expect(doc.querySelector('.textLayer > span')?.textContent).toBe('Line of page 2');
    expect(book.pageReady(1)).toBe(true);
    expect(book.pageReady(0)).toBe(false);

    // Searching reads the page's text in the same elements, without a drawing.
    const text = await book.sections[1].createDocument();
    expect(text.querySelector('.pdf-page > .textLayer > span')?.textContent).toBe('Line of page 2');
    expect(text.querySelector('img')?.hasAttribute('src')).toBe(false);
    expect(drawn).toHaveLength(1);
  });

  it('keeps only the pages around the one shown, and lets all go at the end', async () => {
    const { options } = backEnd();
    const book = await makePDF(null, options);
    for (const index of [0, 1, 2, 3, 4, 5]) await book.sections[index].load();
    // Pages 3, 4 and 5 are kept (two from the last loaded): each a drawing
    // and a document; the rest were let go.
    const held = () => Array.from(urls.values());
    expect(held()).toHaveLength(6);
    expect(await Promise.all(held().filter((b) => b.type === 'image/png').map((b) => b.text()))).toEqual(['page 3', 'page 4', 'page 5']);
    book.destroy();
    expect(held()).toHaveLength(0);
  });

  it("reads the back end's drawing at its address once, into a blob the page shows, lets the back end drop it then, and revokes the blob when the page goes", async () => {
    const { options, drawn } = backEnd();
    Object.assign(globalThis, { innerWidth: 900, innerHeight: 600, devicePixelRatio: 1 });
    const addressed: string[] = [];
    const fetched: string[] = [];
    const released: string[] = [];
    const book = await makePDF(null, {
      ...options,
      drawingAddress: async (index: number, box: { width: number; height: number }) => {
        addressed.push(`${index}@${Math.round(box.width)}x${Math.round(box.height)}`);
        return `bq-surface://localhost/pdf-drawing/${index}`;
      },
      fetchDrawing: async (address: string) => {
        fetched.push(address);
        // Not let go while it is being read.
        expect(released).not.toContain(address);
        return new Blob([`read from ${address}`], { type: 'image/png' });
      },
      releaseDrawing: (address: string) => released.push(address),
    });
    for (const index of [0, 1, 2, 3]) await book.sections[index].load();
    const doc = await documentAt((await book.sections[3].load()).src);
    const shown = doc.querySelector('.pdf-page > img')?.getAttribute('src') ?? '';
    expect(await urls.get(shown)?.text()).toBe('read from bq-surface://localhost/pdf-drawing/3');
    expect(addressed).toEqual(['0@450x600', '1@450x600', '2@450x600', '3@450x600']);
    const addresses = [0, 1, 2, 3].map((i) => `bq-surface://localhost/pdf-drawing/${i}`);
    expect(fetched).toEqual(addresses);
    expect(released).toEqual(addresses);
    // No drawing came as bytes through the command bridge; page 0, three
    // pages from the last loaded, is gone with its blob.
    expect(drawn).toEqual([]);
    expect(Array.from(urls.values()).filter((b) => b.type === 'image/png')).toHaveLength(3);
    book.destroy();
    expect(urls.size).toBe(0);
  });

  it('lets the back end drop a drawing that could not be read, and draws it again when next asked', async () => {
    const { options } = backEnd();
    Object.assign(globalThis, { innerWidth: 900, innerHeight: 600, devicePixelRatio: 1 });
    let next = 0;
    const released: string[] = [];
    const book = await makePDF(null, {
      ...options,
      drawingAddress: async () => `bq-surface://localhost/pdf-drawing/${next++}`,
      fetchDrawing: async (address: string) => {
        if (address.endsWith('/0')) throw new Error('gone');
        return new Blob([address], { type: 'image/png' });
      },
      releaseDrawing: (address: string) => released.push(address),
    });
    await expect(book.sections[0].load()).rejects.toThrow('gone');
    expect(released).toEqual(['bq-surface://localhost/pdf-drawing/0']);
    const doc = await documentAt((await book.sections[0].load()).src);
    expect(await urls.get(doc.querySelector('img')!.getAttribute('src')!)?.text()).toBe('bq-surface://localhost/pdf-drawing/1');
    book.destroy();
  });

  it.each([
    ['the later drawing comes first', [1, 0]],
    ['the earlier drawing comes first', [0, 1]],
  ])('shows the drawing of the last of two zooms made before either drawing came (%s)', async (_case, order) => {
    const { options } = backEnd();
    Object.assign(globalThis, { innerWidth: 900, innerHeight: 600, devicePixelRatio: 1 });
    // The page's first drawing comes at once, the zooms' drawings when let.
    const held: Array<() => void> = [];
    const book = await makePDF(null, {
      ...options,
      drawPage: (index: number, box: { width: number; height: number; pixelRatio: number }) => {
        const made = new Blob([`page ${index}@${Math.round(box.width)}x${Math.round(box.height)}`], { type: 'image/png' });
        return box.height === 600 ? Promise.resolve(made) : new Promise<Blob>((resolve) => held.push(() => resolve(made)));
      },
    });
    const { src, onZoom } = (await book.sections[0].load()) as unknown as { src: string; onZoom: (shown: { doc: Document; scale: number }) => void };
    const doc = await documentAt(src);
    const image = doc.querySelector('img')!;
    document.body.replaceChildren(doc.importNode(doc.body, true));
    const shownImage = document.querySelector('img')!;
    expect(shownImage.getAttribute('src')).toBe(image.getAttribute('src'));
    onZoom({ doc: document, scale: 1 });
    onZoom({ doc: document, scale: 1.1 });
    await vi.waitFor(() => expect(held).toHaveLength(2));
    for (const which of order) {
      held[which]();
      await new Promise((resolve) => setTimeout(resolve, 0));
    }
    await vi.waitFor(async () => expect(await urls.get(shownImage.getAttribute('src')!)?.text()).toBe('page 0@660x880'));
    book.destroy();
  });

  it('fails to open a book the back end cannot read', async () => {
    const { options } = backEnd();
    await expect(makePDF(null, { ...options, readLayout: async () => ({ pages: 'many' }) })).rejects.toThrow('PDF layout unreadable');
  });
});
