// The reader page's side of one open book: which book to open, preparing it
// through the back end, the reading session and the saved position, the
// ranges of a PDF's source file and its pages drawn by the back end, and
// closing it all again.
import type { Command } from '../ipc';
import { baseName } from '../file_names';
import type { TextDirection } from '../ipc/replies';
import { backEnd, type Call } from './open_request';
import type { PDFSource, Relocation, SurfaceSource } from '../surface/protocol';
import { nativeSourceFromPrepared, surfaceSchemeSource, type PreparedArchiveSource } from '../surface/renderer/source/native_source';

// The most the back end hands over in one range call.
export const RANGE_CALL_LIMIT = 1_048_576;
const SAVE_DELAY_MS = 800;
const CHECKPOINT_MS = 60_000;

export interface PreparedReaderBook {
  book_uuid: string;
  title: string;
  title_direction?: TextDirection | null;
  author: string | null;
  source_path: string;
  source_format: string | null;
  source_size: number;
  last_cfi: string | null;
  last_percentage: number | null;
  archive_source: PreparedArchiveSource | null;
  // "txt" or "md": the book is read through an EPUB converted from its text.
  text_source_format?: string | null;
}


export class UnreadableFormatError extends Error {}

// The source the surface is given; an archive's is served on the surface's
// own origin (`surfaceOrigin`) when the surface has one.
export function surfaceSourceOf(prepared: PreparedReaderBook, surfaceOrigin = ''): SurfaceSource {
  const name = baseName(prepared.source_path);
  if (prepared.archive_source) return surfaceSchemeSource(nativeSourceFromPrepared(prepared.archive_source, name), surfaceOrigin);
  if (prepared.source_format === 'pdf') return { kind: 'pdf', name, size: prepared.source_size } satisfies PDFSource;
  throw new UnreadableFormatError(prepared.source_format ?? '');
}

// The bytes of a binary reply, in whichever form the bridge delivered them.
export function replyBytes(reply: unknown): Uint8Array {
  if (reply instanceof ArrayBuffer) return new Uint8Array(reply);
  if (ArrayBuffer.isView(reply)) return new Uint8Array(reply.buffer, reply.byteOffset, reply.byteLength);
  if (Array.isArray(reply)) return Uint8Array.from(reply as number[]);
  if (typeof reply === 'string') return Uint8Array.from(atob(reply), (c) => c.charCodeAt(0));
  if (reply === null || reply === undefined) return new Uint8Array(0);
  throw new Error('the range reply carries no bytes');
}

export interface Timers {
  setTimeout(fn: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
  setInterval(fn: () => void, ms: number): unknown;
  clearInterval(handle: unknown): void;
}

const browserTimers: Timers = {
  setTimeout: (fn, ms) => setTimeout(fn, ms),
  clearTimeout: (h) => clearTimeout(h as number),
  setInterval: (fn, ms) => setInterval(fn, ms),
  clearInterval: (h) => clearInterval(h as number),
};

export class ReaderSession {
  prepared: PreparedReaderBook | null = null;
  private sessionUuid: string | null = null;
  private pending: Relocation | null = null;
  private saveTimer: unknown = null;
  private checkpointTimer: unknown = null;
  private paused = false;
  private closed = false;
  private moved = false;
  // Whether a place of this opening has been taken to be saved.
  private placeTaken = false;
  // Saves asked of the back end and not answered yet.
  private saving = 0;
  // Told whenever `settled` may have changed.
  onSettled: () => void = () => {};

  constructor(
    readonly bookUuid: string,
    private readonly call: Call = backEnd,
    private readonly timers: Timers = browserTimers,
    private readonly warn: (message: string) => void = (m) => console.warn(m),
  ) {}

  async prepare(): Promise<PreparedReaderBook> {
    this.prepared = (await this.call('prepare_reader_book', { bookUuid: this.bookUuid })) as PreparedReaderBook;
    return this.prepared;
  }

  async startReading(): Promise<void> {
    try {
      this.sessionUuid = (await this.call('start_book_reading_session', { bookUuid: this.bookUuid })) as string;
    } catch (error) {
      this.warn(`reading session not started: ${(error as Error).message}`);
    }
    this.checkpointTimer = this.timers.setInterval(() => void this.sessionStep('checkpoint_book_reading_session'), CHECKPOINT_MS);
  }

  // The position is saved a moment after the reader stops turning pages. A
  // book that has a saved place keeps it until the reader moves: the place
  // the book lands at as it opens (the nearest one the book has, when the
  // saved one is gone) and its pages laid out again are not saved over it.
  // With `ownMovesOnly` (a book whose scripts run, and which could move its
  // pages itself), only the moves of the reader's are saved, each on its
  // own: no place the book goes to after one, besides the first place of a
  // book without a saved one.
  // A place aside from the reading (a note gone to by a link) is not saved:
  // the book keeps the place read before it.
  relocated(location: Relocation, ownMovesOnly = false): void {
    if (this.closed || location.aside) return;
    if (ownMovesOnly) {
      if (!location.moved && (this.placeTaken || this.hasSavedPlace())) return;
    } else {
      this.moved ||= location.moved;
      if (!this.moved && this.hasSavedPlace()) return;
    }
    this.placeTaken = true;
    this.pending = location;
    if (this.saveTimer !== null) this.timers.clearTimeout(this.saveTimer);
    this.saveTimer = this.timers.setTimeout(() => void this.flush(), SAVE_DELAY_MS);
    this.onSettled();
  }

  // Whether every place taken has been saved (or failed to be): none waits
  // for its moment, none is on its way to the back end.
  get settled(): boolean {
    return this.pending === null && this.saving === 0;
  }

  private hasSavedPlace(): boolean {
    return !!this.prepared && (this.prepared.last_cfi !== null || this.prepared.last_percentage !== null);
  }

  async flush(): Promise<void> {
    if (this.saveTimer !== null) this.timers.clearTimeout(this.saveTimer);
    this.saveTimer = null;
    const location = this.pending;
    this.pending = null;
    if (!location) return;
    this.saving++;
    try {
      await this.call('record_book_reading_location', {
        bookUuid: this.bookUuid,
        location: { cfi: location.cfi, href: null, chapter_label: location.chapter, percentage: location.fraction },
        // Only pages turned to the book's end finish it: a jump there (End,
        // a link, the scrubber, a book of one page opened) does not.
        autoFinishEligible: location.turned === true,
      });
    } catch (error) {
      this.warn(`reading position not saved: ${(error as Error).message}`);
    } finally {
      this.saving--;
      this.onSettled();
    }
  }

  async setVisible(visible: boolean): Promise<void> {
    if (!this.sessionUuid || this.closed || visible === !this.paused) return;
    this.paused = !visible;
    if (!visible) await this.flush();
    await this.sessionStep(visible ? 'resume_book_reading_session' : 'pause_book_reading_session');
  }

  private async sessionStep(cmd: Command): Promise<void> {
    if (!this.sessionUuid || (this.paused && cmd === 'checkpoint_book_reading_session')) return;
    try {
      await this.call(cmd, { sessionUuid: this.sessionUuid });
    } catch (error) {
      this.warn(`${cmd}: ${(error as Error).message}`);
    }
  }

  // `length` bytes of the PDF's source file at `offset`, in calls of at most
  // 1 MiB each.
  async readRange(offset: number, length: number): Promise<ArrayBuffer> {
    const prepared = this.prepared;
    if (!prepared) throw new Error('the book is not open');
    const out = new Uint8Array(length);
    let done = 0;
    while (done < length) {
      const n = Math.min(RANGE_CALL_LIMIT, length - done);
      const part = replyBytes(
        await this.call('read_reader_book_range', { bookUuid: this.bookUuid, sourcePath: prepared.source_path, offset: offset + done, length: n }),
      );
      out.set(part.subarray(0, n), done);
      done += part.length;
      if (part.length < n) return out.slice(0, done).buffer;
    }
    return out.buffer;
  }

  // Page `index` of the PDF drawn by the back end to fit a box of CSS
  // pixels, as PNG bytes: the one drawn ahead when it is that page at that
  // size (once: its bytes go on to the surface).
  pageImage(index: number, width: number, height: number, pixelRatio: number): Promise<ArrayBuffer> {
    const key = `${index} ${width}x${height}@${pixelRatio}`;
    const ahead = this.aheadImage;
    this.aheadImage = null;
    if (ahead?.key === key) return ahead.image;
    return this.renderPage(index, width, height, pixelRatio);
  }

  // Page `index` of the PDF drawn by the back end as pageImage draws it,
  // kept by the back end for the surface to load: the address it loads the
  // drawing from.
  async pageDrawing(index: number, width: number, height: number, pixelRatio: number): Promise<string> {
    const prepared = this.prepared;
    if (!prepared) throw new Error('the book is not open');
    const address = await this.call('render_reader_pdf_page', { bookUuid: this.bookUuid, sourcePath: prepared.source_path, pageIndex: index, width, height, pixelRatio, address: true });
    if (typeof address !== 'string') throw new Error('the page drawing reply carries no address');
    return address;
  }

  // Page `index` of the PDF drawn as pageDrawing draws it, only its pixels
  // kept by the back end for the window to show when a key turns to it;
  // not drawn again when they are kept.
  async pagePicture(index: number, width: number, height: number, pixelRatio: number): Promise<void> {
    const prepared = this.prepared;
    if (!prepared) throw new Error('the book is not open');
    await this.call('render_reader_pdf_page', { bookUuid: this.bookUuid, sourcePath: prepared.source_path, pageIndex: index, width, height, pixelRatio, picture: true });
  }

  // The back end lets go of a drawing pageDrawing kept, which the surface
  // has read; a drawing already gone is no failure.
  releasePageDrawing(address: string): void {
    void this.call('release_reader_pdf_drawing', { address }).catch(() => {});
  }

  // The back end's reading of the PDF: its page count, title, author and
  // outline, or (with `index`) that page's size and text.
  async pdfLayout(index?: number): Promise<unknown> {
    const prepared = this.prepared;
    if (!prepared) throw new Error('the book is not open');
    const args = { bookUuid: this.bookUuid, sourcePath: prepared.source_path };
    return index === undefined ? this.call('read_reader_pdf_book', args) : this.call('read_reader_pdf_page', { ...args, pageIndex: index });
  }

  // Asks for a page image before the surface does.
  drawAhead(index: number, width: number, height: number, pixelRatio: number): Promise<ArrayBuffer> {
    const image = this.renderPage(index, width, height, pixelRatio);
    image.catch(() => {});
    this.aheadImage = { key: `${index} ${width}x${height}@${pixelRatio}`, image };
    return image;
  }

  private aheadImage: { key: string; image: Promise<ArrayBuffer> } | null = null;

  private async renderPage(index: number, width: number, height: number, pixelRatio: number): Promise<ArrayBuffer> {
    const prepared = this.prepared;
    if (!prepared) throw new Error('the book is not open');
    const bytes = replyBytes(
      await this.call('render_reader_pdf_page', { bookUuid: this.bookUuid, sourcePath: prepared.source_path, pageIndex: index, width, height, pixelRatio }),
    );
    // The reply's own buffer goes on to the surface when it holds the image
    // alone; a view into a larger one is copied out.
    return bytes.byteOffset === 0 && bytes.byteLength === bytes.buffer.byteLength ? (bytes.buffer as ArrayBuffer) : bytes.slice().buffer;
  }

  async close(): Promise<void> {
    if (this.closed) return;
    await this.flush();
    this.closed = true;
    if (this.checkpointTimer !== null) this.timers.clearInterval(this.checkpointTimer);
    if (this.sessionUuid) await this.sessionStep('stop_book_reading_session');
    const session = this.prepared?.archive_source?.session_id;
    if (session) await this.call('close_reader_resource_session', { sessionId: session }).catch(() => {});
  }
}
