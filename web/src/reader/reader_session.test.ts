import { describe, expect, it, vi } from 'vitest';
import { openInReader, openRequest, OPEN_REQUEST_KEY, storageChange } from './open_request';
import { bookOriginHost, bookOriginKey } from '../surface/origin';
import { keyAction } from './reader_keys';
import { ReaderSession, replyBytes, surfaceSourceOf, UnreadableFormatError, type PreparedReaderBook, type Timers } from './reader_session';

function backEnd(replies: Record<string, (args: Record<string, unknown>) => unknown> = {}) {
  const calls: Array<[string, Record<string, unknown>]> = [];
  const call = async (cmd: string, args: Record<string, unknown> = {}) => {
    calls.push([cmd, args]);
    const reply = replies[cmd];
    return reply ? reply(args) : null;
  };
  return { calls, call, names: () => calls.map(([c]) => c) };
}

// Timers run only when the test says so.
function manualTimers() {
  const due: Array<{ fn: () => void; repeat: boolean; live: boolean }> = [];
  const timers: Timers = {
    setTimeout: (fn) => (due.push({ fn, repeat: false, live: true }), due.length - 1),
    clearTimeout: (h) => void (due[h as number] && (due[h as number].live = false)),
    setInterval: (fn) => (due.push({ fn, repeat: true, live: true }), due.length - 1),
    clearInterval: (h) => void (due[h as number] && (due[h as number].live = false)),
  };
  const fire = (repeat: boolean) => {
    for (const t of due) if (t.live && t.repeat === repeat) (t.fn(), (t.live = t.repeat));
  };
  return { timers, fireTimeouts: () => fire(false), fireIntervals: () => fire(true) };
}

const prepared = (change: Partial<PreparedReaderBook> = {}): PreparedReaderBook => ({
  book_uuid: 'b1',
  title: 'T',
  author: null,
  source_path: '/data/src/ab/Book.pdf',
  source_format: 'pdf',
  source_size: 3_000_000,
  last_cfi: null,
  last_percentage: null,
  archive_source: null,
  ...change,
});

const archive = {
  protocol_version: 1,
  session_id: 's9',
  format: 'epub',
  manifest_url: 'http://127.0.0.1:1/t/x',
  manifest_size: 9,
  resource_base_url: 'http://127.0.0.1:1/t/',
  resource_transport: 'loopback-http',
  supports_large_direct_resource_urls: true,
};

describe('the book to open', () => {
  const storage = (value: string | null) => ({ getItem: (key: string) => (key === OPEN_REQUEST_KEY ? value : null) });
  it.each([
    ['the address', '?bookUuid=u1', storage('{"bookUuid":"u2"}'), 'u1'],
    ['the stored request', '?singleWindow=1', storage('{"bookUuid":"u2"}'), 'u2'],
    ['no request', '', storage(null), null],
    ['a request that does not parse', '', storage('{'), null],
    ['a request without a book', '', storage('{"bookUuid":""}'), null],
  ])('comes from %s', (_, search, store, uuid) => {
    expect(openRequest(search, store)?.bookUuid ?? null).toBe(uuid);
  });

  it('is left for the reader, which is created once and then presented', async () => {
    const stored = new Map<string, string>();
    const first = backEnd({ embedded_reader_exists: () => false });
    await openInReader('u1', { setItem: (k, v) => void stored.set(k, v) }, first.call);
    expect(first.names()).toEqual(['embedded_reader_exists', 'get_reader_theme', 'create_embedded_reader', 'present_embedded_reader']);
    expect(first.calls[2][1]).toEqual({ allowJavaScript: false });
    expect(first.calls[3][1]).toEqual({ reader: true });
    expect(JSON.parse(stored.get(OPEN_REQUEST_KEY)!)).toEqual({ bookUuid: 'u1', requestedAt: expect.any(Number) });
    const again = backEnd({ embedded_reader_exists: () => true });
    await openInReader('u2', { setItem: () => {} }, again.call);
    expect(again.names()).toEqual(['embedded_reader_exists', 'get_reader_theme', 'present_embedded_reader']);
  });

  it('asks whether there is a reader and whether books run scripts at once', async () => {
    let answer: (exists: boolean) => void = () => {};
    const b = backEnd({ embedded_reader_exists: () => new Promise<boolean>((resolve) => (answer = resolve)) });
    const opening = openInReader('u1', { setItem: () => {} }, b.call);
    await new Promise((r) => setTimeout(r, 0));
    expect(b.names()).toEqual(['embedded_reader_exists', 'get_reader_theme']);
    answer(false);
    await opening;
    expect(b.names()).toEqual(['embedded_reader_exists', 'get_reader_theme', 'create_embedded_reader', 'present_embedded_reader']);
  });

  it('leaves a request that differs from the one before, also for the same book', async () => {
    const stored: string[] = [];
    const b = backEnd({ embedded_reader_exists: () => true });
    await openInReader('u1', { setItem: (_, v) => void stored.push(v) }, b.call);
    await new Promise((r) => setTimeout(r, 2));
    await openInReader('u1', { setItem: (_, v) => void stored.push(v) }, b.call);
    expect(stored[0]).not.toEqual(stored[1]);
    expect(stored.map((v) => openRequest('', { getItem: () => v })?.bookUuid)).toEqual(['u1', 'u1']);
  });

  it.each([
    // The change of the request ends the wait at once; another key's change
    // leaves it to end at its 150 ms limit.
    ['a change of the request', 'brindle-quay.reader-open-request', 0],
    ['a change of another key only', 'other', 150],
  ])('is waited for until %s, at most as long as asked', async (_, key, endsAfter) => {
    vi.useFakeTimers();
    try {
      const listeners: Array<(e: StorageEvent) => void> = [];
      const target = {
        addEventListener: (_: 'storage', l: (e: StorageEvent) => void) => void listeners.push(l),
        removeEventListener: (_: 'storage', l: (e: StorageEvent) => void) => void listeners.splice(listeners.indexOf(l), 1),
      };
      let ended = false;
      const waited = storageChange(OPEN_REQUEST_KEY, 150, target).then(() => {
        ended = true;
      });
      listeners[0]({ key } as StorageEvent);
      if (endsAfter > 0) {
        await vi.advanceTimersByTimeAsync(endsAfter - 1);
        expect(ended).toBe(false);
        await vi.advanceTimersByTimeAsync(1);
      }
      await waited;
      expect(ended).toBe(true);
      expect(listeners).toHaveLength(0);
    } finally {
      vi.useRealTimers();
    }
  });

  it('ends the wait once the request is seen changed, also when no event tells of it', async () => {
    vi.useFakeTimers();
    try {
      const target = { addEventListener: () => undefined, removeEventListener: () => undefined };
      let stored = 'old';
      let ended = false;
      const waited = storageChange(OPEN_REQUEST_KEY, 1500, target, () => stored !== 'old').then(() => {
        ended = true;
      });
      await vi.advanceTimersByTimeAsync(100);
      expect(ended).toBe(false);
      stored = 'new';
      await vi.advanceTimersByTimeAsync(30);
      await waited;
      expect(ended).toBe(true);
      expect(vi.getTimerCount()).toBe(0);
    } finally {
      vi.useRealTimers();
    }
  });

  it.each([
    ['allowed by the reader settings', () => JSON.stringify({ allowJavaScript: true }), true],
    ['off in the reader settings', () => JSON.stringify({ allowJavaScript: false }), false],
    ['a truthy text', () => JSON.stringify({ allowJavaScript: 'true' }), false],
    ['settings that do not parse', () => '{', false],
    ['settings that cannot be read', () => Promise.reject(new Error('no settings')), false],
  ])('lets book scripts run only when %s', async (_, theme, allowed) => {
    const b = backEnd({ embedded_reader_exists: () => false, get_reader_theme: theme });
    await openInReader('u1', { setItem: () => {} }, b.call);
    // Made for the surface host of the book it opens, where that book's
    // scripts may run.
    const made = allowed ? { allowJavaScript: true, bookOrigin: await bookOriginHost('u1', bookOriginKey(null)) } : { allowJavaScript: false };
    expect(b.calls.find(([cmd]) => cmd === 'create_embedded_reader')![1]).toEqual(made);
  });
});

describe('surfaceSourceOf', () => {
  it('reads an archive book from its session and a PDF from its source file', () => {
    expect(surfaceSourceOf(prepared({ archive_source: archive, source_path: '/d/b.epub', source_format: 'epub' }))).toMatchObject({
      kind: 'brindlequay-archive',
      name: 'b.epub',
      manifestURL: archive.manifest_url,
    });
    expect(surfaceSourceOf(prepared())).toEqual({ kind: 'pdf', name: 'Book.pdf', size: 3_000_000 });
  });

  it('refuses a format that has neither', () => {
    expect(() => surfaceSourceOf(prepared({ source_format: 'djvu' }))).toThrow(UnreadableFormatError);
  });
});

describe('replyBytes', () => {
  it.each([
    ['an ArrayBuffer', new Uint8Array([1, 2]).buffer],
    ['a typed array', new Uint8Array([1, 2])],
    ['a list of numbers', [1, 2]],
    ['Base64 text', 'AQI='],
  ])('reads %s', (_, reply) => {
    expect(Array.from(replyBytes(reply))).toEqual([1, 2]);
  });
});

describe('ReaderSession', () => {
  it('saves the last of several positions once the pages stop turning', async () => {
    const b = backEnd();
    const t = manualTimers();
    const s = new ReaderSession('b1', b.call, t.timers);
    s.relocated({ cfi: 'epubcfi(/6/2!/4)', fraction: 0.1, chapter: 'One', sectionIndex: 0, sectionMinutesLeft: null, moved: true, turned: true });
    s.relocated({ cfi: 'epubcfi(/6/4!/4)', fraction: 0.2, chapter: 'Two', sectionIndex: 1, sectionMinutesLeft: null, moved: true, turned: true });
    expect(b.calls).toEqual([]);
    t.fireTimeouts();
    await Promise.resolve();
    expect(b.calls).toEqual([
      ['record_book_reading_location', { bookUuid: 'b1', location: { cfi: 'epubcfi(/6/4!/4)', href: null, chapter_label: 'Two', percentage: 0.2 }, autoFinishEligible: true }],
    ]);
  });

  it('is settled once the place taken is saved, a failed save included, and tells each change', async () => {
    for (const fails of [false, true]) {
      let answer: () => void = () => {};
      const call = (cmd: string) => (cmd === 'record_book_reading_location' ? new Promise<null>((resolve, reject) => (answer = () => (fails ? reject(new Error('disk full')) : resolve(null)))) : Promise.resolve(null));
      const t = manualTimers();
      const s = new ReaderSession('b1', call, t.timers, () => {});
      const told: boolean[] = [];
      s.onSettled = () => told.push(s.settled);
      expect(s.settled).toBe(true);
      s.relocated({ cfi: 'epubcfi(/6/4!/4)', fraction: 0.2, chapter: 'Two', sectionIndex: 1, sectionMinutesLeft: null, moved: true, turned: true });
      expect(s.settled).toBe(false);
      t.fireTimeouts();
      // On its way to the back end, not answered yet.
      await Promise.resolve();
      expect(s.settled).toBe(false);
      answer();
      await new Promise((resolve) => setTimeout(resolve, 0));
      expect(s.settled).toBe(true);
      expect(told).toEqual([false, true]);
    }
  });

  // The back end finishes a book whose place saved is at its end only when
  // the reader turned pages to it.
  it.each([
    ['pages turned to the end', [true], true],
    ['a jump to the end (End, a link, the scrubber, a book of one page opened)', [false], false],
    ['a jump after pages turned', [true, false], false],
  ])('%s: the place may finish the book: %s', async (_, turns, eligible) => {
    const b = backEnd();
    const t = manualTimers();
    const s = new ReaderSession('b1', b.call, t.timers);
    for (const turned of turns) s.relocated({ cfi: 'epubcfi(/6/4!/4)', fraction: 1, chapter: null, sectionIndex: 1, sectionMinutesLeft: null, moved: true, turned });
    t.fireTimeouts();
    await Promise.resolve();
    expect(b.calls.map(([, a]) => a.autoFinishEligible)).toEqual([eligible]);
  });

  const at = (cfi: string, moved: boolean) => ({ cfi, fraction: 0.5, chapter: null, sectionIndex: 2, sectionMinutesLeft: null, moved, turned: moved });
  it.each([
    // The saved place cannot be found: the book lands at its percentage and
    // lays its pages out again there; the saved place stays.
    ['a saved place, not moved', { last_cfi: 'epubcfi(/6/2)', last_percentage: 0.5 }, [at('landed', false), at('laid out', false)], []],
    ['a saved percentage alone, not moved', { last_percentage: 0.5 }, [at('landed', false)], []],
    ['a saved place, then a page turn', { last_cfi: 'epubcfi(/6/2)', last_percentage: 0.5 }, [at('landed', false), at('turned', true), at('laid out', false)], ['laid out']],
    ['no saved place: the first place is saved', {}, [at('landed', false)], ['landed']],
  ])('%s: saves %j', async (_, saved, places, recorded) => {
    const b = backEnd({ prepare_reader_book: () => prepared(saved) });
    const t = manualTimers();
    const s = new ReaderSession('b1', b.call, t.timers);
    await s.prepare();
    for (const place of places) s.relocated(place);
    t.fireTimeouts();
    await s.close();
    expect(b.calls.filter(([c]) => c === 'record_book_reading_location').map(([, a]) => (a.location as { cfi: string }).cfi)).toEqual(recorded);
  });

  // A note gone to by a link (a place aside from the reading, at the end of
  // the book) is never saved: the book keeps the place read before it, and
  // the reader's next place in the reading is saved as usual.
  it.each([
    ['no saved place', {}, [at('read', true), { ...at('note', true), fraction: 1, aside: true }], ['read']],
    ['a saved place, a note the first move', { last_cfi: 'epubcfi(/6/2)', last_percentage: 0.5 }, [at('landed', false), { ...at('note', true), aside: true }], []],
    ['a note, then back', {}, [at('read', true), { ...at('note', true), aside: true }, at('back', true)], ['back']],
    ['own moves only', {}, [{ ...at('note', true), aside: true }], []],
  ])('a place aside, %s: saves %j', async (name, saved, places, recorded) => {
    const b = backEnd({ prepare_reader_book: () => prepared(saved) });
    const t = manualTimers();
    const s = new ReaderSession('b1', b.call, t.timers);
    await s.prepare();
    for (const place of places) s.relocated(place, name === 'own moves only');
    t.fireTimeouts();
    await s.close();
    expect(b.calls.filter(([c]) => c === 'record_book_reading_location').map(([, a]) => (a.location as { cfi: string }).cfi)).toEqual(recorded);
  });

  // A book whose scripts run moves its own pages as it likes: only the
  // reader's moves are saved, each of them.
  it.each([
    ['a saved place: the book moves itself after a turn', { last_cfi: 'epubcfi(/6/2)', last_percentage: 0.5 }, [at('landed', false), at('turned', true), at('script', false), at('laid out', false)], ['turned']],
    ['a saved place, never moved', { last_cfi: 'epubcfi(/6/2)', last_percentage: 0.5 }, [at('landed', false), at('script', false)], []],
    ['no saved place: the landing, then a page turn', {}, [at('landed', false), at('script', false), at('turned', true)], ['landed', 'turned']],
    ['no saved place: the landing alone', {}, [at('landed', false), at('script', false)], ['landed']],
  ])('own moves only, %s: saves %j', async (_, saved, places, recorded) => {
    const b = backEnd({ prepare_reader_book: () => prepared(saved) });
    const t = manualTimers();
    const s = new ReaderSession('b1', b.call, t.timers);
    await s.prepare();
    for (const place of places) {
      s.relocated(place, true);
      t.fireTimeouts();
      await Promise.resolve();
    }
    await s.close();
    expect(b.calls.filter(([c]) => c === 'record_book_reading_location').map(([, a]) => (a.location as { cfi: string }).cfi)).toEqual(recorded);
  });

  it('runs the reading session: start, checkpoints, pause while hidden, resume, stop, and closes the resource session', async () => {
    const b = backEnd({ start_book_reading_session: () => 'sess', prepare_reader_book: () => prepared({ archive_source: archive }) });
    const t = manualTimers();
    const s = new ReaderSession('b1', b.call, t.timers);
    await s.prepare();
    await s.startReading();
    t.fireIntervals();
    await s.setVisible(false);
    t.fireIntervals();
    await s.setVisible(true);
    s.relocated({ cfi: 'c', fraction: 0.5, chapter: null, sectionIndex: 2, sectionMinutesLeft: null, moved: true, turned: true });
    await s.close();
    expect(b.names()).toEqual([
      'prepare_reader_book',
      'start_book_reading_session',
      'checkpoint_book_reading_session',
      'pause_book_reading_session',
      'resume_book_reading_session',
      'record_book_reading_location',
      'stop_book_reading_session',
      'close_reader_resource_session',
    ]);
    expect(b.calls.at(-1)![1]).toEqual({ sessionId: 's9' });
    // Nothing more after closing.
    s.relocated({ cfi: 'd', fraction: 0.6, chapter: null, sectionIndex: 2, sectionMinutesLeft: null, moved: true, turned: true });
    t.fireTimeouts();
    expect(b.names()).toHaveLength(8);
  });

  it('reads a PDF range in calls of at most 1 MiB, naming the source file', async () => {
    const b = backEnd({
      prepare_reader_book: () => prepared(),
      read_reader_book_range: (args) => new Uint8Array(args.length as number).fill((args.offset as number) === 10 ? 1 : 2),
    });
    const s = new ReaderSession('b1', b.call, manualTimers().timers);
    await s.prepare();
    const bytes = new Uint8Array(await s.readRange(10, 1_048_576 + 5));
    expect(bytes.length).toBe(1_048_581);
    expect([bytes[0], bytes[1_048_576]]).toEqual([1, 2]);
    expect(b.calls.slice(1).map(([, a]) => a)).toEqual([
      { bookUuid: 'b1', sourcePath: '/data/src/ab/Book.pdf', offset: 10, length: 1_048_576 },
      { bookUuid: 'b1', sourcePath: '/data/src/ab/Book.pdf', offset: 1_048_586, length: 5 },
    ]);
  });

  it('stops at the end of the file when a range reply is short', async () => {
    const b = backEnd({ prepare_reader_book: () => prepared(), read_reader_book_range: () => [7, 7, 7] });
    const s = new ReaderSession('b1', b.call, manualTimers().timers);
    await s.prepare();
    expect(Array.from(new Uint8Array(await s.readRange(0, 10)))).toEqual([7, 7, 7]);
  });

  it('hands a page image drawn ahead to the one request of that page and size', async () => {
    let drawn = 0;
    const b = backEnd({ prepare_reader_book: () => prepared(), render_reader_pdf_page: () => [++drawn] });
    const s = new ReaderSession('b1', b.call, manualTimers().timers);
    await s.prepare();
    expect(Array.from(new Uint8Array(await s.drawAhead(4, 900, 680, 1)))).toEqual([1]);
    const bytesOf = async (image: Promise<ArrayBuffer>) => Array.from(new Uint8Array(await image));
    // Another size is drawn again, and the one ahead is gone with it.
    expect(await bytesOf(s.pageImage(4, 900, 600, 1))).toEqual([2]);
    expect(await bytesOf(s.pageImage(4, 900, 680, 1))).toEqual([3]);
    void s.drawAhead(4, 900, 680, 2);
    expect(await bytesOf(s.pageImage(4, 900, 680, 2))).toEqual([4]);
    expect(await bytesOf(s.pageImage(4, 900, 680, 2))).toEqual([5]);
    expect(b.calls[1]).toEqual(['render_reader_pdf_page', { bookUuid: 'b1', sourcePath: '/data/src/ab/Book.pdf', pageIndex: 4, width: 900, height: 680, pixelRatio: 1 }]);
  });

  it("asks for a page drawing's address, and refuses a reply without one", async () => {
    const replies: unknown[] = ['bq-surface://localhost/pdf-drawing/0a1b', [1, 2, 3]];
    const b = backEnd({ prepare_reader_book: () => prepared(), render_reader_pdf_page: () => replies.shift() });
    const s = new ReaderSession('b1', b.call, manualTimers().timers);
    await s.prepare();
    expect(await s.pageDrawing(2, 450, 600, 2)).toBe('bq-surface://localhost/pdf-drawing/0a1b');
    expect(b.calls[1]).toEqual(['render_reader_pdf_page', { bookUuid: 'b1', sourcePath: '/data/src/ab/Book.pdf', pageIndex: 2, width: 450, height: 600, pixelRatio: 2, address: true }]);
    await expect(s.pageDrawing(2, 450, 600, 2)).rejects.toThrow('no address');
  });
});

describe('keyAction', () => {
  it.each([
    ['ArrowLeft', false, 'left'],
    ['ArrowRight', false, 'right'],
    ['PageUp', false, 'prev'],
    ['PageDown', false, 'next'],
    [' ', false, 'next'],
    [' ', true, 'prev'],
    ['Home', false, 'first'],
    ['End', false, 'last'],
    ['a', false, null],
  ])('%s (shift %s) turns to %s', (key, shift, action) => {
    expect(keyAction({ key, shift, ctrl: false, alt: false })).toBe(action);
  });

  it('leaves keys with Ctrl or Alt to others', () => {
    expect(keyAction({ key: 'ArrowLeft', shift: false, ctrl: true, alt: false })).toBeNull();
    expect(keyAction({ key: 'End', shift: false, ctrl: false, alt: true })).toBeNull();
  });
});
