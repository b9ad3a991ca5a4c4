import { describe, expect, it } from 'vitest';
import { DECODERS_UNAVAILABLE } from './decoders';
import { startWorkerEntry, type WorkerEntryScope } from './worker_entry';
import { PDFJS_RUNTIME_VERSION, WORKER_READY_KIND, WORKER_TESTED_KIND } from './worker_contract';
import {
  PDFWorkerLauncher,
  RENDERER_UNAVAILABLE_WARNING,
  WORKER_NAME,
  WORKER_STARTUP_TIMEOUT_MS,
  whileWorkerStarts,
  type PDFWorkerHandle,
  type WorkerHost,
} from './worker_startup';

type Listener = (event: never) => void;

class Listeners {
  readonly map = new Map<string, Set<Listener>>();
  add(type: string, fn: Listener) {
    if (!this.map.has(type)) this.map.set(type, new Set());
    this.map.get(type)!.add(fn);
  }
  remove(type: string, fn: Listener) {
    this.map.get(type)?.delete(fn);
  }
  fire(type: string, event: object) {
    for (const fn of [...(this.map.get(type) ?? [])]) fn(event as never);
  }
  count() {
    let n = 0;
    for (const set of this.map.values()) n += set.size;
    return n;
  }
}

const later = (fn: () => void) => setTimeout(fn, 0);

interface WorkerBehaviour {
  // How the page's postMessage copies: with transfer (real) or a plain copy.
  transfer?: boolean;
  // Extra members of the worker's global scope.
  scope?: Partial<WorkerEntryScope>;
  // Replaces the real start-up entry.
  start?: (worker: FakeWorker) => void;
}

// A dedicated worker whose "script" is the real start-up entry running
// against a scope of its own; messages are structured clones as in a browser.
class FakeWorker {
  static created: FakeWorker[] = [];
  readonly page = new Listeners();
  readonly inside = new Listeners();
  terminated = false;
  readonly scope: WorkerEntryScope;

  constructor(
    readonly url: string,
    readonly options: WorkerOptions,
    readonly behaviour: WorkerBehaviour,
  ) {
    FakeWorker.created.push(this);
    this.scope = {
      postMessage: (message, transfer) => this.toPage(message, transfer),
      addEventListener: (type, fn) => this.inside.add(type, fn as Listener),
      removeEventListener: (type, fn) => this.inside.remove(type, fn as Listener),
      pdfjsWorker: { WorkerMessageHandler: { setup() {} } },
      ArrayBuffer: { prototype: { transferToFixedLength() {} } },
      OffscreenCanvas: function OffscreenCanvas() {},
      ...behaviour.scope,
    };
    later(() => (behaviour.start ? behaviour.start(this) : startWorkerEntry(this.scope)));
  }

  toPage(message: unknown, transfer?: Transferable[]) {
    const data = structuredClone(message, { transfer: (transfer ?? []) as Transferable[] });
    later(() => !this.terminated && this.page.fire('message', { data }));
  }

  postMessage(message: unknown, transfer?: Transferable[]) {
    const data =
      this.behaviour.transfer === false ? structuredClone(message) : structuredClone(message, { transfer: transfer ?? [] });
    later(() => !this.terminated && this.inside.fire('message', { data }));
  }

  addEventListener(type: string, fn: Listener) {
    this.page.add(type, fn);
  }
  removeEventListener(type: string, fn: Listener) {
    this.page.remove(type, fn);
  }
  terminate() {
    this.terminated = true;
  }
}

class FakePDFWorker implements PDFWorkerHandle {
  destroyed = false;
  constructor(
    readonly port: unknown,
    readonly promise: Promise<unknown> = Promise.resolve(),
  ) {}
  destroy() {
    this.destroyed = true;
  }
}

function setup(options: { behaviour?: WorkerBehaviour; status?: Record<string, number>; workers?: boolean } = {}) {
  const fetched: string[] = [];
  const blobs = new Map<string, Blob>();
  const revoked: string[] = [];
  const warnings: string[] = [];
  const timers: Array<{ callback: () => void; ms: number; cleared: boolean }> = [];
  const status = { ...options.status };
  FakeWorker.created = [];
  const host: WorkerHost = {
    Worker:
      options.workers === false
        ? undefined
        : (class extends FakeWorker {
            constructor(url: string, workerOptions: WorkerOptions) {
              super(url, workerOptions, options.behaviour ?? {});
            }
          } as unknown as WorkerHost['Worker']),
    fetch: async (url) => {
      fetched.push(url);
      return new Response(`// script of ${url}`, { status: status[url] ?? 200 });
    },
    createObjectURL: (blob) => {
      const url = `blob:fake/${blobs.size}`;
      blobs.set(url, blob);
      return url;
    },
    revokeObjectURL: (url) => revoked.push(url),
    setTimeout: (callback, ms) => {
      const timer = { callback, ms, cleared: false };
      timers.push(timer);
      return timer;
    },
    clearTimeout: (handle) => {
      (handle as { cleared: boolean }).cleared = true;
    },
    offscreenCanvas: true,
    fontSet: true,
    warn: (message) => warnings.push(message),
  };
  const launcher = new PDFWorkerLauncher(host);
  const pdfWorkers: FakePDFWorker[] = [];
  type Extra = { rendererVersion?: string; pdfWorkerFailure?: string; rendererUrl?: string | null };
  const startOptions = (extra: Extra) => ({
      workerUrl: 'https://app/vendor/pdfjs/pdf.worker.compat.js',
      rendererUrl: extra.rendererUrl === undefined ? 'https://app/vendor/pdfjs/pdf.renderer.compat.js' : extra.rendererUrl,
      rendererVersion: extra.rendererVersion ?? PDFJS_RUNTIME_VERSION,
      createPDFWorker: (worker) => {
        const handle = new FakePDFWorker(
          worker,
          extra.pdfWorkerFailure ? Promise.reject(new Error(extra.pdfWorkerFailure)) : Promise.resolve(),
        );
        pdfWorkers.push(handle);
        return handle;
      },
    });
  const start = (extra: Extra = {}) => launcher.start(startOptions(extra));
  const prepareSpare = (extra: Extra = {}) => launcher.prepareSpare(startOptions(extra));
  const warm = (version = PDFJS_RUNTIME_VERSION) => launcher.warm(startOptions({}).workerUrl, version);
  return { host, start, prepareSpare, warm, fetched, blobs, revoked, warnings, timers, status, pdfWorkers };
}

describe('worker start-up', () => {
  it('checks the worker through the real entry, hands it to PDF.js and releases the script address', async () => {
    const t = setup();
    const started = await t.start();
    const [worker] = FakeWorker.created;
    expect(worker.options).toEqual({ type: 'module', name: WORKER_NAME });
    expect(worker.url).toBe('blob:fake/0');
    expect(t.blobs.get('blob:fake/0')!.type).toBe('text/javascript');
    expect(t.revoked).toEqual(['blob:fake/0']);
    expect(started.worker).toBe(worker);
    expect(t.pdfWorkers[0].port).toBe(worker);
    expect(started.capabilities).toEqual({ offscreenCanvas: true, imageDecoder: false });
    // The renderer is handed over by a blob address of its own, kept.
    expect(started.rendererSrc).toBe('blob:fake/1');
    expect(t.fetched).toEqual(['https://app/vendor/pdfjs/pdf.worker.compat.js', 'https://app/vendor/pdfjs/pdf.renderer.compat.js']);
    // Handshake listeners and the time limit are gone once it is over.
    expect(worker.page.count()).toBe(0);
    expect(worker.inside.count()).toBe(0);
    expect(t.timers[0].ms).toBe(WORKER_STARTUP_TIMEOUT_MS);
    expect(t.timers[0].cleared).toBe(true);

    // Both scripts are fetched once per address.
    const again = await t.start();
    expect(t.fetched).toHaveLength(2);
    expect(again.rendererSrc).toBe('blob:fake/1');
    again.close();
    expect(FakeWorker.created[1].terminated).toBe(true);
    expect(t.pdfWorkers[1].destroyed).toBe(true);
  });

  it('renders on the main thread without a renderer script, offscreen canvases or the worker reporting them', async () => {
    const noCanvasWorker = setup({ behaviour: { scope: { OffscreenCanvas: undefined } } });
    expect((await noCanvasWorker.start()).rendererSrc).toBeNull();
    const noRenderer = setup();
    expect((await noRenderer.start({ rendererUrl: null })).rendererSrc).toBeNull();
    const noFontSet = setup();
    noFontSet.host.fontSet = false;
    expect((await noFontSet.start()).rendererSrc).toBeNull();
    for (const t of [noCanvasWorker, noRenderer, noFontSet]) expect(t.fetched).toHaveLength(1);
  });

  it('warns and renders on the main thread when the renderer script cannot be fetched, and fetches it again next time', async () => {
    const t = setup({ status: { 'https://app/vendor/pdfjs/pdf.renderer.compat.js': 404 } });
    const started = await t.start();
    expect(started.rendererSrc).toBeNull();
    expect(t.warnings).toEqual([RENDERER_UNAVAILABLE_WARNING]);
    expect(FakeWorker.created[0].terminated).toBe(false);
    t.status['https://app/vendor/pdfjs/pdf.renderer.compat.js'] = 200;
    expect((await t.start()).rendererSrc).not.toBeNull();
  });

  it('fails without dedicated workers', async () => {
    await expect(setup({ workers: false }).start()).rejects.toThrow(
      /^READER_PDF_WORKER_UNAVAILABLE: dedicated workers are unavailable$/,
    );
  });

  it('forgets a failed worker script fetch', async () => {
    const url = 'https://app/vendor/pdfjs/pdf.worker.compat.js';
    const t = setup({ status: { [url]: 404 } });
    await expect(t.start()).rejects.toThrow(`READER_PDF_WORKER_ASSET: HTTP 404 for ${url}`);
    expect(FakeWorker.created).toHaveLength(0);
    t.status[url] = 200;
    await t.start();
    expect(t.fetched.filter((u) => u === url)).toHaveLength(2);
  });

  const failures: Array<[string, WorkerBehaviour, string, string?]> = [
    ['another version', {}, 'Worker contract mismatch: expected=6.5.439 actual=6.5.438', '6.5.439'],
    ['no message handler', { scope: { pdfjsWorker: undefined } }, 'Worker contract mismatch: expected=6.5.438 actual=6.5.438'],
    ['no transferToFixedLength', { scope: { ArrayBuffer: { prototype: {} } } }, 'Worker contract mismatch: expected=6.5.438 actual=6.5.438'],
    ['a buffer still attached after posting', { transfer: false }, 'Worker buffer transfer is unavailable'],
    [
      'a wrong answer to the probe',
      {
        start: (w) => {
          w.inside.add('message', () => w.toPage({ kind: WORKER_TESTED_KIND, bytes: new Uint8Array([1]) }));
          startWorkerEntry({ ...w.scope, addEventListener() {}, removeEventListener() {} });
        },
      },
      'Worker buffer round-trip failed',
    ],
    ['an error with a message', { start: (w) => w.page.fire('error', { message: 'SyntaxError: bad token' }) }, 'SyntaxError: bad token'],
    ['an error without one', { start: (w) => w.page.fire('error', { message: '' }) }, 'Worker evaluation failed'],
    ['an undecodable message', { start: (w) => w.page.fire('messageerror', {}) }, 'Worker message could not be decoded'],
  ];

  it.each(failures)('ends the worker on %s', async (_, behaviour, message, rendererVersion) => {
    const t = setup({ behaviour });
    await expect(t.start({ rendererVersion })).rejects.toThrow(new Error(`READER_PDF_WORKER_INIT: ${message}`));
    const [worker] = FakeWorker.created;
    expect(worker.terminated).toBe(true);
    expect(worker.page.count()).toBe(0);
    expect(t.pdfWorkers).toHaveLength(0);
    expect(t.revoked).toEqual(['blob:fake/0']);
    expect(t.timers[0].cleared).toBe(true);
  });

  it('times out when the worker never answers, ignoring messages that are not its own', async () => {
    const t = setup({
      behaviour: { start: (w) => w.toPage({ targetName: 'main', action: 'ready', data: new Uint8Array() }) },
    });
    const result = t.start();
    await new Promise((resolve) => setTimeout(resolve, 5));
    expect(t.timers).toHaveLength(1);
    t.timers[0].callback();
    await expect(result).rejects.toThrow(/^READER_PDF_WORKER_INIT: Worker startup timed out$/);
    expect(FakeWorker.created[0].terminated).toBe(true);
    expect(t.revoked).toHaveLength(1);
  });

  it('ends the worker and its PDF.js object when PDF.js cannot take it', async () => {
    const t = setup();
    await expect(t.start({ pdfWorkerFailure: 'Worker was destroyed' })).rejects.toThrow(
      'READER_PDF_WORKER_INIT: Worker was destroyed',
    );
    expect(t.pdfWorkers[0].destroyed).toBe(true);
    expect(FakeWorker.created[0].terminated).toBe(true);
  });
});

describe('a worker started ahead', () => {
  it('is the next document\'s worker when it was started for the same scripts, and only for one document', async () => {
    const t = setup();
    t.prepareSpare();
    t.prepareSpare();
    // Not for another renderer script: that document starts its own.
    const other = await t.start({ rendererUrl: null });
    expect(other.worker).toBe(FakeWorker.created[1]);
    const first = await t.start();
    expect(first.worker).toBe(FakeWorker.created[0]);
    expect(first.pdfWorker).toBe(t.pdfWorkers[0]);
    const second = await t.start();
    expect(second.worker).toBe(FakeWorker.created[2]);
    // One spare was started for the two asks.
    expect(FakeWorker.created).toHaveLength(3);
    expect(FakeWorker.created.map((w) => w.terminated)).toEqual([false, false, false]);
  });

  it('that failed to start is dropped, and the document starts a worker of its own', async () => {
    const t = setup();
    t.prepareSpare({ pdfWorkerFailure: 'no port' });
    const started = await t.start();
    expect(FakeWorker.created).toHaveLength(2);
    expect(FakeWorker.created[0].terminated).toBe(true);
    expect(started.worker).toBe(FakeWorker.created[1]);
    // Dropped once it failed: a spare is started again.
    t.prepareSpare();
    expect((await t.start()).worker).toBe(FakeWorker.created[2]);
  });
});

describe('a worker started before PDF.js is loaded', () => {
  const workerUrl = 'https://app/vendor/pdfjs/pdf.worker.compat.js';

  it('becomes the first worker asked for, ahead or for a document, and only that one', async () => {
    for (const takeAs of ['document', 'spare'] as const) {
      const t = setup();
      t.warm();
      // Started at once, before anything asks for a worker.
      await new Promise((resolve) => setTimeout(resolve, 5));
      expect(FakeWorker.created).toHaveLength(1);
      t.warm();
      if (takeAs === 'spare') t.prepareSpare();
      const first = await t.start();
      expect(first.worker).toBe(FakeWorker.created[0]);
      expect(t.pdfWorkers[0].port).toBe(FakeWorker.created[0]);
      expect((await t.start()).worker).toBe(FakeWorker.created[1]);
      expect(FakeWorker.created).toHaveLength(2);
      expect(t.fetched.filter((u) => u === workerUrl)).toHaveLength(1);
      expect(FakeWorker.created.map((w) => w.terminated)).toEqual([false, false]);
    }
  });

  // However the worker started ahead fails, or whatever it was started
  // for, the document starts a worker of its own (which reports its own
  // failure), and no other worker is left running.
  it.each([
    { case: 'its script could not be fetched', status: { [workerUrl]: 404 }, warmVersion: undefined, startVersion: undefined, fails: null },
    { case: 'it reports another version than expected', status: {}, warmVersion: '6.5.439', startVersion: undefined, fails: null },
    {
      case: 'PDF.js is of another version than it',
      status: {},
      warmVersion: undefined,
      startVersion: '6.5.439',
      fails: 'READER_PDF_WORKER_INIT: Worker contract mismatch: expected=6.5.439 actual=6.5.438',
    },
  ])('is replaced when $case', async ({ status, warmVersion, startVersion, fails }) => {
    const t = setup({ status });
    t.warm(warmVersion);
    await new Promise((resolve) => setTimeout(resolve, 5));
    t.status[workerUrl] = 200;
    const starting = t.start({ rendererVersion: startVersion });
    if (fails) await expect(starting).rejects.toThrow(fails);
    else expect((await starting).worker).toBe(FakeWorker.created.at(-1));
    await new Promise((resolve) => setTimeout(resolve, 5));
    expect(FakeWorker.created.filter((w) => !w.terminated)).toEqual(fails ? [] : [FakeWorker.created.at(-1)]);
    expect(t.pdfWorkers).toHaveLength(fails ? 0 : 1);
  });

  it('that PDF.js cannot take is ended, and the failure of the worker started afresh is reported', async () => {
    const t = setup();
    t.warm();
    await expect(t.start({ pdfWorkerFailure: 'no port' })).rejects.toThrow('READER_PDF_WORKER_INIT: no port');
    expect(FakeWorker.created).toHaveLength(2);
    expect(FakeWorker.created.map((w) => w.terminated)).toEqual([true, true]);
  });
});

function deferred<T>() {
  let resolve!: (value: T) => void;
  let reject!: (error: Error) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

describe('what a document needs besides its worker', () => {
  // The document's preparation and its worker's start, each settling well
  // or not, in either order.
  it.each([
    { preparation: 'ok', worker: 'ok', workerFirst: true, closed: false },
    { preparation: 'ok', worker: 'ok', workerFirst: false, closed: false },
    { preparation: 'fails', worker: 'ok', workerFirst: true, closed: true },
    { preparation: 'fails', worker: 'ok', workerFirst: false, closed: true },
    { preparation: 'fails', worker: 'fails', workerFirst: false, closed: false },
    { preparation: 'ok', worker: 'fails', workerFirst: true, closed: false },
  ])('preparation $preparation, worker $worker (worker settles first: $workerFirst)', async ({ preparation, worker, workerFirst, closed }) => {
    const started = { closes: 0, close: () => void started.closes++ };
    const starting = deferred<typeof started>();
    const preparing = deferred<string>();
    const settleWorker = () => (worker === 'ok' ? starting.resolve(started) : starting.reject(new Error('READER_PDF_WORKER_INIT: no')));
    const settlePreparation = () => (preparation === 'ok' ? preparing.resolve('record') : preparing.reject(new Error(DECODERS_UNAVAILABLE)));
    const result = whileWorkerStarts(starting.promise, preparing.promise).then(
      (value) => ({ value }),
      (error: Error) => ({ error: error.message }),
    );
    if (workerFirst) settleWorker();
    settlePreparation();
    await new Promise((resolve) => setTimeout(resolve, 0));
    if (!workerFirst) settleWorker();
    // The worker's own failure is the caller's to await, never this one's.
    expect(await result).toEqual(preparation === 'ok' ? { value: 'record' } : { error: DECODERS_UNAVAILABLE });
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(started.closes).toBe(closed ? 1 : 0);
    if (worker === 'fails') await expect(starting.promise).rejects.toThrow('READER_PDF_WORKER_INIT');
  });
});

describe('worker start-up entry', () => {
  it('reports itself and answers only a well-formed probe, once', async () => {
    const posted: Array<{ message: { kind: string; bytes?: Uint8Array }; transfer?: Transferable[] }> = [];
    const listeners = new Listeners();
    startWorkerEntry({
      postMessage: (message, transfer) => posted.push({ message: message as never, transfer }),
      addEventListener: (type, fn) => listeners.add(type, fn as Listener),
      removeEventListener: (type, fn) => listeners.remove(type, fn as Listener),
      ImageDecoder: function ImageDecoder() {},
    });
    expect(posted[0].message).toEqual({
      kind: WORKER_READY_KIND,
      version: PDFJS_RUNTIME_VERSION,
      handlerAvailable: false,
      transferToFixedLength: false,
      capabilities: { offscreenCanvas: false, imageDecoder: true },
    });
    for (const bytes of [new Uint8Array([1]), new Uint8Array([0xb7, 0xb7]), [0xb7]]) {
      listeners.fire('message', { data: { kind: 'brindlequay-pdf-worker-probe', bytes } });
    }
    listeners.fire('message', { data: null });
    expect(posted).toHaveLength(1);
    const probe = new Uint8Array([0xb7]);
    listeners.fire('message', { data: { kind: 'brindlequay-pdf-worker-probe', bytes: probe } });
    listeners.fire('message', { data: { kind: 'brindlequay-pdf-worker-probe', bytes: probe } });
    expect(posted).toHaveLength(2);
    expect(posted[1].message).toEqual({ kind: WORKER_TESTED_KIND, bytes: probe });
    expect(posted[1].transfer).toEqual([probe.buffer]);
    expect(listeners.count()).toBe(0);
  });
});
