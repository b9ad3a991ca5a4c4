import { describe, expect, it } from 'vitest';
import { showSectionsFromBook } from './book_documents';
import type { NativeArchiveSource } from '../source/native_source';

const surface = 'bq-surface://localhost/__brindlequay_resource/v1/sessions/5e55/resources/';
const page = { protocol: 'bq-surface:', host: 'localhost' };
const source: NativeArchiveSource = {
  kind: 'brindlequay-archive',
  protocolVersion: 1,
  format: 'epub',
  name: 'b.epub',
  manifestURL: `${surface}aa`,
  manifestSize: 10,
  resourceBaseURL: surface,
  resourceTransport: 'surface-scheme',
  supportsLargeDirectResourceURLs: true,
};

// A fetch over made-up blobs that records what is handed over; `refuse`
// answers every POST with 403.
function fakeFetch(blobs: Record<string, { type: string; text: string }>, refuse = false) {
  const posted: Array<{ url: string; type: string | null; body: unknown }> = [];
  const fetchFn = async (url: string, init?: RequestInit) => {
    if (init?.method === 'POST') {
      posted.push({ url, type: new Headers(init.headers).get('content-type'), body: init.body });
      return new Response(null, { status: refuse ? 403 : 204 });
    }
    const blob = blobs[url];
    if (!blob) throw new TypeError('no such blob');
    return new Response(blob.text, { headers: { 'Content-Type': blob.type } });
  };
  return { posted, fetchFn };
}

describe('showSectionsFromBook', () => {
  it('hands each document over and loads it from its path in the book; a picture keeps its blob', async () => {
    const { posted, fetchFn } = fakeFetch({
      'blob:bq-surface://localhost/1': { type: 'application/xhtml+xml', text: '<html>one</html>' },
      'blob:bq-surface://localhost/2': { type: 'image/png', text: 'png' },
      'blob:bq-surface://localhost/3': { type: 'text/html', text: '<p>três</p>' },
    });
    const book = {
      sections: [
        { id: 'OEBPS/Text/ch 1.xhtml', load: () => 'blob:bq-surface://localhost/1' },
        { id: 'OEBPS/A.png', load: () => 'blob:bq-surface://localhost/2' },
        { id: 'OEBPS/p3.html', load: async () => 'blob:bq-surface://localhost/3' },
        { id: 'OEBPS/gone.xhtml', load: () => 'blob:bq-surface://localhost/missing' },
      ],
    };
    showSectionsFromBook(book, source, fetchFn, page);
    const loaded = await Promise.all(book.sections.map((s) => s.load()));
    expect(loaded).toEqual([
      'bq-surface://localhost/book/5e55/OEBPS/Text/ch%201.xhtml',
      'blob:bq-surface://localhost/2',
      'bq-surface://localhost/book/5e55/OEBPS/p3.html',
      'blob:bq-surface://localhost/missing',
    ]);
    expect(posted).toEqual([
      { url: 'bq-surface://localhost/book/5e55/OEBPS/Text/ch%201.xhtml', type: 'application/xhtml+xml; charset=utf-8', body: '<html>one</html>' },
      { url: 'bq-surface://localhost/book/5e55/OEBPS/p3.html', type: 'text/html; charset=utf-8', body: '<p>três</p>' },
    ]);
  });

  it("hands a document of a book whose scripts run to its surface page's own origin, and loads it from the book's", async () => {
    const { posted, fetchFn } = fakeFetch({ 'blob:bq-surface://book-ab/1': { type: 'application/xhtml+xml', text: '<html>one</html>' } });
    const book = { sections: [{ id: 'OEBPS/ch.xhtml', load: () => 'blob:bq-surface://book-ab/1' }] };
    const files = 'bq-surface://book-ab/__brindlequay_resource/v1/sessions/5e55/resources/';
    showSectionsFromBook(book, { ...source, resourceBaseURL: files, manifestURL: `${files}aa` }, fetchFn, { protocol: 'bq-book-surface:', host: 'book-ab' });
    expect(await book.sections[0].load()).toBe('bq-surface://book-ab/OEBPS/ch.xhtml');
    expect(posted.map((p) => p.url)).toEqual(['bq-book-surface://book-ab/OEBPS/ch.xhtml']);
  });

  it('keeps the blob when the origin does not take the document', async () => {
    const { fetchFn } = fakeFetch({ 'blob:x/1': { type: 'application/xhtml+xml', text: '<html/>' } }, true);
    const book = { sections: [{ id: 'ch.xhtml', load: () => 'blob:x/1' }] };
    showSectionsFromBook(book, source, fetchFn, page);
    expect(await book.sections[0].load()).toBe('blob:x/1');
  });

  it('leaves a source served elsewhere as it is', () => {
    const load = () => 'blob:x/1';
    const book = { sections: [{ id: 'ch.xhtml', load }] };
    showSectionsFromBook(book, { ...source, resourceTransport: 'loopback-http' });
    expect(book.sections[0].load).toBe(load);
  });
});
