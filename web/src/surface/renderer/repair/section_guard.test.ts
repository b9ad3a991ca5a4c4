// @vitest-environment happy-dom
import { describe, expect, it, vi } from 'vitest';
import { EmptyBookError, guardSections, noticeDocument } from './section_guard';

const notice = 'This part of the book could not be read.';

describe('guardSections', () => {
  it('shows a notice for a section that is missing, empty or fails, and keeps the readable ones', async () => {
    const sections = [
      { load: async () => null },
      { load: async () => '' },
      { load: async () => Promise.reject(new Error('range unavailable')) },
      {
        load: () => {
          throw new Error('bad zip entry');
        },
      },
      { load: async () => 'blob:chapter-5' },
    ];
    const blobs = new Map<string, Blob>();
    vi.spyOn(URL, 'createObjectURL').mockImplementation((blob) => {
      const url = `blob:notice-${blobs.size}`;
      blobs.set(url, blob as Blob);
      return url;
    });
    const logged: string[] = [];
    const missing: number[] = [];
    guardSections({ sections }, notice, (l) => logged.push(l), (i) => missing.push(i));
    const urls = await Promise.all(sections.map((s) => s.load()));
    // Each unreadable section is told of once, also when it is loaded again.
    await sections[0].load();
    expect([...missing].sort()).toEqual([0, 1, 2, 3]);
    expect(urls[4]).toBe('blob:chapter-5');
    for (const url of urls.slice(0, 4)) {
      const text = await blobs.get(url as string)!.text();
      expect(text).toContain(notice);
    }
    expect(logged).toHaveLength(5);
    expect(logged.join('\n')).toContain('range unavailable');
    expect(logged.join('\n')).toContain('bad zip entry');
  });

  it('refuses a book with no sections as an empty book', () => {
    expect(() => guardSections({ sections: [] }, notice)).toThrow(EmptyBookError);
    expect(() => guardSections({}, notice)).toThrow(EmptyBookError);
  });

  it('escapes the notice as text', () => {
    expect(noticeDocument('<b>&')).toContain('&lt;b&gt;&amp;');
  });
});
