// @vitest-environment happy-dom
import { h, render } from 'preact';
import { act } from 'preact/test-utils';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { ReaderPageImageCover, useReaderPageImage, type ReaderPageImage } from './reader_page_image';

// A decoded picture of 962 x 1360 device pixels (481 x 680 CSS pixels at a
// pixel ratio of 2), and the canvases' renderers it is handed to.
function picture() {
  return { width: 962, height: 1360, close: vi.fn() };
}
let decoded: ReturnType<typeof picture>[] = [];
let decodeFails = false;
// Holds each decode until it is let through.
let decodeGate: Promise<void> = Promise.resolve();
const renderers = new Map<HTMLCanvasElement, { transferFromImageBitmap: ReturnType<typeof vi.fn> }>();
const view = { clientWidth: 800, clientHeight: 680 };

let image: ReaderPageImage;
let shownCount = 0;
function Page() {
  image = useReaderPageImage(() => shownCount++);
  return h(ReaderPageImageCover, { image });
}

beforeEach(() => {
  decoded = [];
  decodeFails = false;
  decodeGate = Promise.resolve();
  shownCount = 0;
  renderers.clear();
  vi.stubGlobal('devicePixelRatio', 2);
  vi.stubGlobal(
    'createImageBitmap',
    vi.fn(async (blob: Blob) => {
      expect(blob.type).toBe('image/png');
      await decodeGate;
      if (decodeFails) throw new Error('not an image');
      const made = picture();
      decoded.push(made);
      return made;
    }),
  );
  vi.spyOn(HTMLCanvasElement.prototype, 'getContext').mockImplementation(function (this: HTMLCanvasElement, kind: string) {
    if (kind !== 'bitmaprenderer') return null;
    if (!renderers.has(this)) renderers.set(this, { transferFromImageBitmap: vi.fn() });
    return renderers.get(this) as never;
  } as never);
  render(h(Page, {}), document.body);
});

afterEach(() => {
  render(null, document.body);
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

// The drawing of the page, answered when the test says.
function drawing() {
  let answer: (bytes: ArrayBuffer) => void = () => {};
  const drawn = new Promise<ArrayBuffer>((resolve) => (answer = resolve));
  return { draw: () => drawn, answer };
}

const settle = () => act(async () => new Promise<void>((resolve) => setTimeout(resolve, 0)));
const canvas = () => document.querySelector<HTMLCanvasElement>('.reader-page-image canvas');

describe('the page image drawn ahead', () => {
  it('is shown on a canvas at its CSS size, handed over whole, and its pixels are freed at once when it goes', async () => {
    const { draw, answer } = drawing();
    const bytes = new Uint8Array([137, 80, 78, 71]).buffer;
    image.drawAhead(1, 0, view, draw, Promise.resolve());
    answer(bytes);
    await settle();
    const shown = canvas();
    expect(shown).not.toBeNull();
    expect([shown!.width, shown!.height, shown!.style.width, shown!.style.height]).toEqual([962, 1360, '481px', '680px']);
    expect(renderers.get(shown!)!.transferFromImageBitmap).toHaveBeenCalledWith(decoded[0]);
    expect(shownCount).toBe(1);
    // The drawing's own bytes are left whole for the surface.
    expect(bytes.byteLength).toBe(4);

    await act(async () => image.clear());
    expect(renderers.get(shown!)!.transferFromImageBitmap).toHaveBeenLastCalledWith(null);
    expect([shown!.width, shown!.height]).toEqual([0, 0]);
    expect(canvas()).toBeNull();
  });

  it.each([
    ['cleared before it is drawn (the first page came first)', 'before-drawn'],
    ['cleared while it is decoded', 'while-decoded'],
    ['not decodable', 'undecodable'],
    ['drawn for a view without a size', 'no-view'],
  ] as const)('%s: nothing is shown and no picture is left open', async (_, when) => {
    const { draw, answer } = drawing();
    decodeFails = when === 'undecodable';
    let letThrough = () => {};
    if (when === 'while-decoded') decodeGate = new Promise((resolve) => (letThrough = resolve));
    image.drawAhead(1, 0, when === 'no-view' ? { clientWidth: 0, clientHeight: 0 } : view, draw, Promise.resolve());
    if (when === 'before-drawn') image.clear();
    answer(new Uint8Array([1]).buffer);
    if (when === 'while-decoded') {
      await vi.waitFor(() => expect(createImageBitmap).toHaveBeenCalled());
      image.clear();
      letThrough();
    }
    await settle();
    expect(canvas()).toBeNull();
    expect(shownCount).toBe(0);
    for (const made of decoded) expect(made.close).toHaveBeenCalled();
  });
});
