// @vitest-environment happy-dom
import { h, render } from 'preact';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { setBridge, type Bridge, type BookRow } from '../ipc';
import { Cover } from './cover';
import { thumbnails } from './cover_thumbnails';

// The words a sighted user reads on the button, in the order shown: a
// mark without text is read by its tooltip.
function shownText(button: HTMLElement): string {
  return Array.from(button.children, (child) => (child.textContent ?? '').trim() || (child.getAttribute('title') ?? ''))
    .filter(Boolean)
    .join(' ');
}

// Preact renders a state set in a layout effect in a microtask, which the
// engine runs before it paints the frame.
async function settled(): Promise<void> {
  for (let i = 0; i < 4; i++) await Promise.resolve();
}

describe('the cover button', () => {
  it.each([
    ['the title alone', undefined, {}, 'Moby-Dick EPUB'],
    ['a label that is the title', 'Moby-Dick', {}, 'Moby-Dick EPUB'],
    ['a label saying what it does', 'Show the cover', {}, 'Show the cover: Moby-Dick EPUB'],
    ['its pin and its progress', undefined, { is_pinned: true, stats: { last_percentage: 0.42 } }, 'Moby-Dick EPUB Pinned 42% read'],
    ['its finished mark', undefined, { stats: { last_percentage: 1, finished_at: 1700000000 } }, 'Moby-Dick EPUB Finished 100% read'],
  ])('with %s is named by the texts it shows', (_, label, more, name) => {
    const root = document.createElement('div');
    document.body.append(root);
    const book = { uuid: 'b1', title: 'Moby-Dick', path: 'books/b1/moby.epub', cover_path: null, is_pinned: false, ...more } as unknown as BookRow;
    render(h(Cover, { book, label }), root);
    const button = root.querySelector<HTMLElement>('button.cover')!;
    const accessible = button.getAttribute('aria-label')!;
    expect(accessible).toBe(name);
    // Placeholder title and the "EPUB" mark both appear in the name, in order.
    expect(accessible).toContain(shownText(button));
    render(null, root);
    root.remove();
  });

  it('made a toggle in place and back names its role each time, so a screen reader hears the change', () => {
    const root = document.createElement('div');
    document.body.append(root);
    const book = { uuid: 'b1', title: 'Moby-Dick', path: 'books/b1/moby.epub', cover_path: null, is_pinned: false } as unknown as BookRow;
    const states: Array<[string | null, string | null]> = [];
    for (const pressed of [undefined, false, true, undefined]) {
      render(h(Cover, { book, pressed }), root);
      const button = root.querySelector<HTMLElement>('button.cover')!;
      states.push([button.getAttribute('role'), button.getAttribute('aria-pressed')]);
    }
    expect(states).toEqual([
      [null, null],
      ['button', 'false'],
      ['button', 'true'],
      [null, null],
    ]);
    render(null, root);
    root.remove();
  });

  describe('a tile whose picture was made ready before it was drawn', () => {
    // The engine holds the decoded picture (happy-dom loads nothing).
    const natural = Object.getOwnPropertyDescriptor(HTMLImageElement.prototype, 'naturalWidth');
    beforeEach(() => {
      Object.defineProperty(HTMLImageElement.prototype, 'naturalWidth', { configurable: true, get: () => 256 });
    });
    afterEach(() => {
      setBridge(null);
      if (natural) Object.defineProperty(HTMLImageElement.prototype, 'naturalWidth', natural);
    });

    // The tile shows `src` at once: decoded with its frame, no placeholder
    // and no fade.
    function expectShownAtOnce(root: HTMLElement, src: string): void {
      const img = root.querySelector<HTMLImageElement>('img.cover-image');
      expect(img?.getAttribute('src')).toBe(src);
      expect(img?.className).toBe('cover-image loaded instant');
      expect(img?.getAttribute('decoding')).toBe('sync');
      expect(root.querySelector('.cover-placeholder')).toBeNull();
    }

    it('shows the picture in its first frame, without its placeholder or a fade', async () => {
      const asked: string[] = [];
      const bridge: Bridge = {
        invoke: async (cmd) => {
          asked.push(cmd);
          return { path: '/cache/thumbs/b9-433.jpg' };
        },
        listen: () => () => {},
        emit() {},
      };
      setBridge(bridge);
      const book = { uuid: 'b9', title: 'Warm', path: 'books/b9/w.epub', cover_path: 'covers/b9.jpg', cover_sha256: 'cc', is_pinned: false } as unknown as BookRow;
      await thumbnails.warm([book], 300, async () => {});
      const root = document.createElement('div');
      document.body.append(root);
      render(h(Cover, { book }), root);
      await settled();
      expectShownAtOnce(root, 'asset://localhost/cache/thumbs/b9-433.jpg');
      expect(asked).toEqual(['resolve_book_cover_thumbnail']);
      render(null, root);
      root.remove();
    });

    it('drawn in the hidden grid before the warming, takes the picture once it is loaded', async () => {
      setBridge({
        invoke: async () => ({ path: '/cache/thumbs/b10-433.jpg' }),
        listen: () => () => {},
        emit() {},
      });
      const book = { uuid: 'b10', title: 'Early', path: 'books/b10/e.epub', cover_path: 'covers/b10.jpg', cover_sha256: 'dd', is_pinned: false } as unknown as BookRow;
      const root = document.createElement('div');
      document.body.append(root);
      try {
        render(h(Cover, { book }), root);
        await settled();
        // Out of sight, the tile asks for nothing and shows its placeholder.
        expect(root.querySelector('img.cover-image')).toBeNull();
        expect(root.querySelector('.cover-placeholder')).not.toBeNull();
        await thumbnails.warm([book], 300, async () => {});
        await settled();
        expectShownAtOnce(root, 'asset://localhost/cache/thumbs/b10-433.jpg');
      } finally {
        render(null, root);
        root.remove();
      }
    });
  });

  describe('a tile that comes into sight before its picture is made', () => {
    let comeIntoSight: (() => void) | null = null;
    beforeEach(() => {
      vi.stubGlobal(
        'IntersectionObserver',
        class {
          constructor(private readonly seen: (entries: Array<{ isIntersecting: boolean }>) => void) {}
          observe() {
            comeIntoSight = () => this.seen([{ isIntersecting: true }]);
          }
          disconnect() {}
        },
      );
    });
    afterEach(() => {
      vi.unstubAllGlobals();
      vi.restoreAllMocks();
      setBridge(null);
      comeIntoSight = null;
    });

    it.each([
      ['soon after it came into sight shows at once', 100, 'cover-image loaded instant'],
      ['long after it came into sight fades in', 400, 'cover-image loaded'],
    ])('takes a picture that comes %s', async (_, after, shown) => {
      let now = 5000;
      vi.spyOn(performance, 'now').mockImplementation(() => now);
      setBridge({
        invoke: async () => ({ path: `/cache/thumbs/b11-${after}-433.jpg` }),
        listen: () => () => {},
        emit() {},
      });
      const book = { uuid: `b11-${after}`, title: 'Late', path: 'books/b11/l.epub', cover_path: 'covers/b11.jpg', cover_sha256: 'ee', is_pinned: false } as unknown as BookRow;
      const root = document.createElement('div');
      document.body.append(root);
      try {
        render(h(Cover, { book }), root);
        await settled();
        comeIntoSight!();
        await settled();
        const img = root.querySelector<HTMLImageElement>('img.cover-image')!;
        // Asked for and not yet loaded: the placeholder shows, the picture not.
        expect(img.className).toBe('cover-image');
        expect(root.querySelector('.cover-placeholder')).not.toBeNull();
        now += after;
        img.dispatchEvent(new Event('load'));
        await settled();
        expect(img.className).toBe(shown);
        expect(root.querySelector('.cover-placeholder')).toBeNull();
      } finally {
        render(null, root);
        root.remove();
      }
    });
  });
});
