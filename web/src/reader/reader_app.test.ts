// @vitest-environment happy-dom
// @vitest-environment-options { "url": "http://localhost/reader.html?bookUuid=b1&scriptsStopped=1", "settings": { "disableIframePageLoading": true } }
// The reader page as a whole, with a back end and surfaces of the test's
// own: the framed surface hands over its port, and the book the address
// names, a PDF, is opened by the PDF surface in the frame switched to a
// blank document; then its reports reach the bars, the menus and the saved
// place, its requests are answered, and the page's keys reach it. The page
// is loaded again after the back end stopped a book's script.
import { beforeAll, describe, expect, it, vi } from 'vitest';
import { h, render } from 'preact';
import { kReaderBookScriptsEvent, kReaderPresentedEvent, setBridge, type Bridge } from '../ipc';
import { OPEN_PROBLEMS_KEY } from './open_problems';
import { OPEN_REQUEST_KEY } from './open_request';
import type { FromSurface, SurfaceMessage, ToSurface } from '../surface/protocol';

// The PDF surface: what it is given is what the surface is told, and the
// test posts its messages.
const pdf = vi.hoisted(() => ({ post: null as ((message: SurfaceMessage) => void) | null, frames: [] as HTMLIFrameElement[] }));
vi.mock('../pdf_view/pdf_surface', () => ({
  startPdfSurface: (frame: HTMLIFrameElement, post: (message: SurfaceMessage) => void) => {
    pdf.frames.push(frame);
    pdf.post = post;
    return { receive: (message: ToSurface) => void toSurface.push(message), close() {} };
  },
}));

const book = { title: 'A Book', author: 'An Author', source_path: '/books/a.pdf', source_format: 'pdf', source_size: 4, last_cfi: null, last_percentage: null, archive_source: null };
// The replies the back end gives; any other command is refused as unknown.
const replies: Record<string, unknown> = {
  prepare_reader_book: book,
  read_reader_book_range: [1, 2, 3, 4],
  start_book_reading_session: 'session-1',
  record_book_reading_location: null,
  'plugin:window|set_title': null,
  release_reader_pdf_drawing: null,
};

const calls: Array<[string, Record<string, unknown>]> = [];
const toSurface: ToSurface[] = [];
const emitted: Array<[string, unknown]> = [];
const listeners = new Map<string, (message: { event: string; payload: unknown }) => void>();
const channel = new MessageChannel();
let page: HTMLElement;

// A message of the PDF surface about the book it opened.
const report = (message: FromSurface, openId = 1) => pdf.post!({ ...message, openId });
const sentOf = <T extends ToSurface['type']>(type: T) => toSurface.filter((m): m is Extract<ToSurface, { type: T }> => m.type === type);
// A render's effects run after the next frame, and the page's keys go to
// the handlers of the render whose effects have run: a key is pressed once
// they have, as a person's key comes long after what the page shows.
const effectsRun = () => new Promise<void>((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));
const press = async (key: string, mods: { ctrlKey?: boolean; shiftKey?: boolean } = {}) => {
  await effectsRun();
  (document.activeElement ?? document.body).dispatchEvent(new KeyboardEvent('keydown', { key, bubbles: true, cancelable: true, ...mods }));
};
// Waits for what the page shows or sends, however loaded the machine is.
const until = (check: () => void) => vi.waitFor(check, { timeout: 15_000, interval: 10 });
const pressed = (label: string) => page.querySelector(`.reader-top [aria-label="${label}"]`)?.getAttribute('aria-pressed');

beforeAll(async () => {
  const bridge: Bridge = {
    async invoke(cmd, args) {
      calls.push([cmd, (args ?? {}) as Record<string, unknown>]);
      if (!(cmd in replies)) throw { code: 'command_not_found', message: `Command ${cmd} not found` };
      return replies[cmd];
    },
    listen(event, handler) {
      listeners.set(event, handler);
      return () => listeners.delete(event);
    },
    emit: (event, payload) => void emitted.push([event, payload]),
  };
  setBridge(bridge);
  vi.spyOn(console, 'info').mockImplementation(() => {});
  vi.spyOn(console, 'warn').mockImplementation(() => {});
  const { ReaderApp } = await import('./reader_app');
  page = document.createElement('div');
  document.body.append(page);
  render(h(ReaderApp, {}), page);
  // The surface frame: what is posted to it is what the surface is told.
  const frame = page.querySelector('iframe')!;
  const surface = { postMessage: (message: ToSurface) => void toSurface.push(message), focus() {}, location: { href: frame.src } };
  Object.defineProperty(frame, 'contentWindow', { value: surface });
  const ready = new MessageEvent('message', { data: { type: 'brindlequay:surface-ready' }, origin: location.origin, ports: [channel.port2 as unknown as MessagePort] });
  Object.defineProperty(ready, 'source', { value: surface });
  window.dispatchEvent(ready);
  // The PDF's opening takes the frame to a blank document, where the PDF
  // surface starts and is told to open it.
  await until(() => expect(frame.getAttribute('src')).toBe('about:blank'));
  expect(sentOf('open')).toHaveLength(0);
  surface.location.href = 'about:blank';
  frame.dispatchEvent(new Event('load'));
  await until(() => expect(sentOf('open')).toHaveLength(1));
  expect(pdf.frames).toEqual([frame]);
  report({ type: 'opened', title: null, dir: 'ltr', fixedLayout: false, toc: [{ label: 'One', href: 'one' }], sectionFractions: [0] });
  await until(() => expect(page.querySelector('.reader-top [title="Contents"]')).not.toBeNull());
});

describe('the reader page', () => {
  it('opens the book its address names in the surface, and shows its title', () => {
    expect(sentOf('open')[0]).toMatchObject({ openId: 1, source: { kind: 'pdf', name: 'a.pdf', size: 4 }, lastLocation: null, at: null, allowScripts: false });
    expect(page.querySelector('.reader-title')?.textContent).toBe('A Book');
    expect(calls).toContainEqual(['plugin:window|set_title', { value: 'A Book' }]);
    expect(page.querySelector('.reader')?.classList.contains('reader-pinned')).toBe(false);
  });

  it('shows the place the surface reports in the bottom bar, and saves it as the page is left', async () => {
    report({ type: 'relocate', location: { cfi: 'epubcfi(/6/2!/4/2/1:0)', fraction: 0.42, chapter: 'One', sectionIndex: 0, sectionMinutesLeft: 3, moved: true, turned: true } });
    await until(() => expect(page.querySelector('.reader-percent')?.textContent).toBe('42% read'));
    expect(page.querySelector('.reader-chapter')?.textContent).toBe('One');
    expect(page.querySelector('.reader-time-left')).not.toBeNull();
    expect((page.querySelector('.reader-scrubber') as HTMLInputElement).value).toBe('420');
    // Saved as the page goes, not after the session's delay.
    window.dispatchEvent(new Event('pagehide'));
    expect(calls).toContainEqual(['record_book_reading_location', { bookUuid: 'b1', location: { cfi: 'epubcfi(/6/2!/4/2/1:0)', href: null, chapter_label: 'One', percentage: 0.42 }, autoFinishEligible: true }]);
  });

  it('goes to the share of the book the scrubber is let go at', () => {
    const scrubber = page.querySelector('.reader-scrubber') as HTMLInputElement;
    scrubber.value = '250';
    scrubber.dispatchEvent(new Event('change', { bubbles: true }));
    expect(sentOf('go-to-fraction').at(-1)).toEqual({ type: 'go-to-fraction', fraction: 0.25 });
  });

  it("turns the page by the keys and the page's edges", async () => {
    await press('ArrowRight');
    expect(sentOf('nav').at(-1)).toEqual({ type: 'nav', action: 'right' });
    (page.querySelector('.reader-edge-left') as HTMLElement).click();
    expect(sentOf('nav').at(-1)).toEqual({ type: 'nav', action: 'left' });
  });

  it('opens a panel by its key and its button, and closes it by Escape', async () => {
    await press('f', { ctrlKey: true });
    await until(() => expect(pressed('Search in book')).toBe('true'));
    await press('Escape');
    await until(() => expect(pressed('Search in book')).toBe('false'));
    (page.querySelector('.reader-top [aria-label="Contents"]') as HTMLElement).click();
    await until(() => expect(pressed('Contents')).toBe('true'));
    await press('F9');
    await until(() => expect(pressed('Contents')).toBe('false'));
  });

  it("answers the surface's requests for the book's bytes from the back end", async () => {
    report({ type: 'range', id: 7, offset: 0, length: 4 });
    await until(() => expect(sentOf('range')).toHaveLength(1));
    const answer = sentOf('range')[0];
    expect(answer.id).toBe(7);
    expect([...new Uint8Array(answer.bytes!)]).toEqual([1, 2, 3, 4]);
    expect(calls).toContainEqual(['read_reader_book_range', { bookUuid: 'b1', sourcePath: '/books/a.pdf', offset: 0, length: 4 }]);
  });

  it('shows the menu over a selection, and Escape closes it and the selection', async () => {
    report({ type: 'selection', cfi: 'epubcfi(/6/2!/4/2,/1:0,/1:4)', text: 'word', anchor: { x: 10, top: 10, bottom: 20 } });
    await until(() => expect(page.querySelector('.reader-mark-menu')).not.toBeNull());
    const cleared = sentOf('clear-selection').length;
    await press('Escape');
    await until(() => expect(page.querySelector('.reader-mark-menu')).toBeNull());
    expect(sentOf('clear-selection')).toHaveLength(cleared + 1);
  });

  it("asks before a link out of the book, turning no pages by the book's keys meanwhile", async () => {
    report({ type: 'external-link', href: 'https://example.org/' });
    await until(() => expect(page.querySelector('.reader-link-url')?.textContent).toBe('https://example.org/'));
    await until(() => expect(sentOf('turn-keys').at(-1)).toEqual({ type: 'turn-keys', enabled: false }));
    const turns = sentOf('nav').length;
    await press('ArrowRight');
    expect(sentOf('nav')).toHaveLength(turns);
    await press('Escape');
    await until(() => expect(page.querySelector('.reader-link-url')).toBeNull());
    await until(() => expect(sentOf('turn-keys').at(-1)).toEqual({ type: 'turn-keys', enabled: true }));
  });

  it('takes no report about the pages of an earlier opening', async () => {
    report({ type: 'relocate', location: { cfi: null, fraction: 0.9, chapter: 'Earlier', sectionIndex: 3, sectionMinutesLeft: null, moved: true } }, 0);
    report({ type: 'external-link', href: 'https://example.org/later' });
    await until(() => expect(page.querySelector('.reader-link-url')?.textContent).toBe('https://example.org/later'));
    expect(page.querySelector('.reader-chapter')?.textContent).toBe('One');
    await press('Escape');
    await until(() => expect(page.querySelector('.reader-link-url')).toBeNull());
  });

  it("takes a key the surface reports in a book without scripts as the page's own", async () => {
    const turns = sentOf('nav').length;
    report({ type: 'key', key: 'ArrowLeft', shift: false, ctrl: false, alt: false });
    await until(() => expect(sentOf('nav')).toHaveLength(turns + 1));
    expect(sentOf('nav').at(-1)).toEqual({ type: 'nav', action: 'left' });
  });

  it('moves the search panel off the hit the surface shows under it', async () => {
    await press('f', { ctrlKey: true });
    await until(() => expect(page.querySelector('.reader-panel')).not.toBeNull());
    Object.defineProperty(page.querySelector('.reader-panel')!, 'getBoundingClientRect', { value: () => ({ width: 300 }) });
    report({ type: 'hit-shown', rect: { left: innerWidth - 120, right: innerWidth - 20, top: 10, bottom: 30 } });
    await until(() => expect(page.querySelector('.reader-panel')?.classList.contains('left')).toBe(true));
    await press('Escape');
    await until(() => expect(page.querySelector('.reader-panel')).toBeNull());
  });

  it("lets the back end go of a page's drawing the surface has read, and keeps the parts it could not show", async () => {
    report({ type: 'page-drawing-read', address: 'bq-page://1' });
    report({ type: 'missing', part: 'image', name: 'cover.png' });
    await until(() => expect(calls).toContainEqual(['release_reader_pdf_drawing', { address: 'bq-page://1' }]));
    await until(() => expect(JSON.parse(localStorage.getItem(OPEN_PROBLEMS_KEY)!).b1.missing).toEqual([{ part: 'image', name: 'cover.png' }]));
  });

  it('takes the mark of a stopped script off its address, and the first opening after it says so', () => {
    expect(location.search).toBe('?bookUuid=b1');
    expect(sentOf('open')[0].stoppedScripts).toBe(true);
    expect(emitted).toContainEqual([kReaderBookScriptsEvent, { running: false, afterStop: true }]);
  });

  it("shows the surface's failure to open the book, and opens it again when shown again, its stops counted with the first opening's", async () => {
    report({ type: 'failed', code: 'unexpected', message: 'the section would not parse' });
    await until(() => expect(page.querySelector('.reader-status[role="alert"]')).not.toBeNull());
    expect(page.querySelector('.reader')?.classList.contains('reader-pinned')).toBe(true);
    const notices = emitted.length;
    // Shown again with a new request from the main page.
    localStorage.setItem(OPEN_REQUEST_KEY, JSON.stringify({ bookUuid: 'b1' }));
    listeners.get(kReaderPresentedEvent)!({ event: kReaderPresentedEvent, payload: null });
    await until(() => expect(sentOf('open')).toHaveLength(2));
    expect(sentOf('open')[1]).toMatchObject({ openId: 2, stoppedScripts: false });
    expect(emitted.slice(notices)).toContainEqual([kReaderBookScriptsEvent, { running: false, afterStop: true }]);
    // The earlier opening's word that it opened is not this one's.
    report({ type: 'opened', title: null, dir: 'ltr', fixedLayout: false, toc: [], sectionFractions: [0] }, 1);
    report({ type: 'opened', title: null, dir: 'ltr', fixedLayout: false, toc: [{ label: 'One', href: 'one' }], sectionFractions: [0] }, 2);
    await until(() => expect(page.querySelector('.reader-status')).toBeNull());
    expect(page.querySelector('.reader')?.classList.contains('reader-pinned')).toBe(false);
  });
});
