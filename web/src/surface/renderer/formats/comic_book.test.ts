// @vitest-environment happy-dom
import { describe, expect, it } from 'vitest';
import { ArchiveLoader } from './archive_loader';
import { inNaturalOrder, openComicBook, pictureType } from './comic_book';
import type { BlobURLs } from './fb2_book';
import { RangedReader } from '../source/ranged_fetch';
import { TEST_BASE, TestServer } from '../source/resource_server_test_support';

function comic(names: string[], large = true, size = 0, bodies: Record<string, string | Uint8Array> = {}) {
  const server = new TestServer();
  const body = (filename: string) => bodies[filename] ?? (size ? 'x'.repeat(size) : `picture ${filename}`);
  const entries = names.map((filename, i) => {
    const directory = filename.endsWith('/');
    if (!directory) server.put(`e${i}`, body(filename));
    return { filename, uncompressedSize: directory ? 0 : body(filename).length, directory, resourceId: directory ? null : `e${i}`, transformApplied: false };
  });
  const source = server.source('cbz', JSON.stringify({ protocolVersion: 1, archiveRevision: 'archive-v1', format: 'cbz', entries }), large);
  const created: Blob[] = [];
  const revoked: string[] = [];
  const urls: BlobURLs = { create: (blob) => (created.push(blob), `blob:test/${created.length}`), revoke: (url) => void revoked.push(url) };
  return { created, revoked, open: async (notice?: string) => openComicBook(await ArchiveLoader.open(source, new RangedReader(server.fetch)), 'Panels.cbz', urls, notice) };
}

describe('a comic book', () => {
  it('has the pictures of its archive as pages, in the order people read their names', async () => {
    const { open } = comic(['p10.jpg', 'ComicInfo.xml', 'p2.PNG', 'p1.jpeg', 'art/', '__MACOSX/._p1.jpeg', '.hidden.png', 'art/x.webp', 'notes.txt']);
    const book = await open();
    expect(book.sections.map((s) => s.id)).toEqual(['art/x.webp', 'p1.jpeg', 'p2.PNG', 'p10.jpg']);
    expect(book.rendition).toEqual({ layout: 'pre-paginated' });
    expect(book.coverAlone).toBe(true);
    expect(book.metadata.title).toBe('Panels');
    expect(book.resolveHref('p2.PNG')?.index).toBe(2);
    expect(book.resolveHref('nope.png')).toBeNull();
  });

  it.each([
    ['by its own address', true, 10, `${TEST_BASE}e0`, ['blob:test/1']],
    ['from its fetched bytes when a large address is not allowed', false, 600_000, 'blob:test/1', ['blob:test/1', 'blob:test/2']],
  ])('shows a page whole, its picture %s', async (_, large, size, src, made) => {
    const { open, created, revoked } = comic(['a.png'], large, size);
    const book = await open();
    const page = await book.sections[0].load();
    const doc = new DOMParser().parseFromString(await created[created.length - 1].text(), 'text/html');
    expect(doc.querySelector('img')?.getAttribute('src')).toBe(src);
    expect(page).toBe(made[made.length - 1]);
    expect(created[created.length - 1].type).toBe('text/html');
    book.sections[0].unload();
    // Unloading lets go of the page's document and of its picture's bytes.
    expect(revoked.sort()).toEqual(made);
    const cover = await book.getCover();
    expect(cover?.size).toBe(size);
    expect(cover?.type).toBe('image/png');
  });

  // A picture the web view cannot decode (60,000 by 60,000 pixels from a few
  // hundred kilobytes of PNG) left its page blank; one of 20,000 by 20,000
  // took gigabytes of the web process. Each is a page that says it is too
  // large, read from the picture's header alone; the pages around it, and a
  // picture whose size cannot be read, show their pictures.
  it('shows a page that says so in place of a picture too large to draw', async () => {
    const png = (w: number, h: number) => {
      const be32 = (n: number) => String.fromCharCode((n >>> 24) & 255, (n >>> 16) & 255, (n >>> 8) & 255, n & 255);
      const text = `\x89PNG\r\n\x1a\n${be32(13)}IHDR${be32(w)}${be32(h)}\x08\x06\x00\x00\x00` + 'x'.repeat(1000);
      return Uint8Array.from(text, (c) => c.charCodeAt(0));
    };
    const names = ['1.png', '2.png', '3.png', '4.png'];
    const bodies = { '1.png': png(2000, 3000), '2.png': png(60000, 60000), '3.png': png(20000, 20000), '4.png': 'not a picture' };
    const { open, created, revoked } = comic(names, true, 0, bodies);
    const book = await open('Too large, in the reader\'s language');
    const shown: Array<string | null> = [];
    for (const section of book.sections) {
      await section.load();
      const doc = new DOMParser().parseFromString(await created[created.length - 1].text(), 'text/html');
      shown.push(doc.querySelector('img')?.getAttribute('src') ?? doc.body.textContent);
    }
    expect(shown).toEqual([`${TEST_BASE}e0`, "Too large, in the reader's language", "Too large, in the reader's language", `${TEST_BASE}e3`]);
    book.sections[1].unload();
    expect(revoked).toEqual(['blob:test/2']);
  });

  it('names pages by type only when they are pictures outside hidden folders', () => {
    expect(['a.JPG', 'b.gif', 'c.svg', 'd/.e.png', '__MACOSX/f.png', 'g.avif'].map(pictureType)).toEqual(['image/jpeg', 'image/gif', null, null, null, 'image/avif']);
    expect(inNaturalOrder(['Page 10', 'page 9', 'Page 1', 'page 1'])).toEqual(['Page 1', 'page 1', 'page 9', 'Page 10']);
  });
});
