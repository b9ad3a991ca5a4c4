import { beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { kBackgroundDutiesTakenEvent, kBackgroundHostEvent, kTrayImportEvent, setBridge, type Bridge } from '../ipc';
import { flush } from '../ipc/controller_test_support';
import { hostInLibrary, hostWhenNamed, pageDuties, relabelTray, type HostDuties, type Pacer } from './background_work';

// The shell delivers a page's event to the back end and to every page; the
// back end names the library page to the reader once it takes the duties.
const handlers = new Map<string, Array<(message: { payload: unknown }) => void>>();
const emitted: Array<[string, unknown]> = [];
const invoked: string[] = [];
const deliver = (event: string, payload: unknown) => handlers.get(event)?.forEach((h) => h({ payload }));

beforeAll(() => {
  const bridge: Bridge = {
    async invoke(cmd) {
      invoked.push(cmd);
      return null;
    },
    listen(event, handler) {
      const list = [...(handlers.get(event) ?? []), handler as (m: { payload: unknown }) => void];
      handlers.set(event, list);
      return () => handlers.set(event, (handlers.get(event) ?? []).filter((h) => h !== handler));
    },
    emit(event, payload) {
      emitted.push([event, payload]);
      deliver(event, payload);
      if (event === kBackgroundDutiesTakenEvent) deliver(kBackgroundHostEvent, { label: 'main' });
    },
  };
  setBridge(bridge);
});

beforeEach(() => {
  handlers.clear();
  emitted.length = 0;
  invoked.length = 0;
});

interface Counted {
  duties: HostDuties<Pacer>;
  maintenance: ReturnType<typeof vi.fn>;
  trays: Array<() => void>;
  started: number;
  stopped: number;
}

function counted(): Counted {
  const c: Counted = { maintenance: vi.fn(), trays: [], started: 0, stopped: 0, duties: null as unknown as HostDuties<Pacer> };
  c.duties = {
    startMaintenance: c.maintenance,
    showTray: (importBooks) => c.trays.push(importBooks),
    startScheduler: () => {
      c.started++;
      return { stop: () => c.stopped++ };
    },
  };
  return c;
}

function settledLater(): { settled: Promise<void>; settle: () => void } {
  let settle = () => {};
  const settled = new Promise<void>((resolve) => (settle = resolve));
  return { settled, settle };
}

describe('the background duties', () => {
  it('run once in the reader the back end names, after its book settles, and pass to the library when it loads', async () => {
    const reader = counted();
    const { settled, settle } = settledLater();
    hostWhenNamed('reader', settled, reader.duties);
    deliver(kBackgroundHostEvent, { label: 'reader' });
    await flush();
    expect([reader.maintenance.mock.calls.length, reader.trays.length, reader.started]).toEqual([0, 0, 0]);

    settle();
    await flush();
    // Named again (its page told twice): still one of each.
    deliver(kBackgroundHostEvent, { label: 'reader' });
    expect([reader.maintenance.mock.calls.length, reader.trays.length, reader.started, reader.stopped]).toEqual([1, 1, 1, 0]);

    // Its tray's import item asks the back end for the library.
    reader.trays[0]();
    expect(emitted.at(-1)).toEqual([kTrayImportEvent, null]);

    // The library page loads and takes them: the reader's scheduler stops.
    const library = counted();
    hostInLibrary(library.duties, () => {});
    expect(emitted.some(([event]) => event === kBackgroundDutiesTakenEvent)).toBe(true);
    expect([library.maintenance.mock.calls.length, library.trays.length, library.started]).toEqual([1, 1, 1]);
    expect([reader.started, reader.stopped, reader.trays.length]).toEqual([1, 1, 1]);
  });

  it('give the tray its menu again when the language changes, on the page that holds them only', async () => {
    const reader = counted();
    const end = hostWhenNamed('reader', Promise.resolve(), reader.duties);
    await flush();
    deliver(kBackgroundHostEvent, { label: 'reader' });
    relabelTray();
    expect(reader.trays.length).toBe(2);

    const library = counted();
    hostInLibrary(library.duties, () => {});
    relabelTray();
    expect([reader.trays.length, library.trays.length]).toEqual([2, 2]);
    end();
  });

  it.each([
    ['named another page', { label: 'main' }],
    ['named nobody', null],
  ])('do not run in a reader %s, whenever its book settles', async (_, payload) => {
    const reader = counted();
    const { settled, settle } = settledLater();
    hostWhenNamed('reader', settled, reader.duties);
    deliver(kBackgroundHostEvent, { label: 'reader' });
    deliver(kBackgroundHostEvent, payload);
    settle();
    await flush();
    expect([reader.maintenance.mock.calls.length, reader.trays.length, reader.started]).toEqual([0, 0, 0]);
  });

  it('stop in the reader when its page goes', async () => {
    const reader = counted();
    const end = hostWhenNamed('reader', Promise.resolve(), reader.duties);
    await flush();
    deliver(kBackgroundHostEvent, { label: 'reader' });
    expect(reader.started).toBe(1);
    end();
    deliver(kBackgroundHostEvent, { label: 'reader' });
    expect([reader.started, reader.stopped]).toEqual([1, 1]);
  });

  it("start the back end's start-up maintenance once what the page gives it has settled, even when that fails", async () => {
    for (const outcome of ['resolved', 'rejected'] as const) {
      invoked.length = 0;
      let settle = () => {};
      const after = new Promise<void>((resolve, reject) => (settle = outcome === 'resolved' ? resolve : () => reject(new Error('no covers'))));
      pageDuties(after).startMaintenance();
      await flush();
      expect(invoked).toEqual([]);
      settle();
      await flush();
      expect(invoked).toEqual(['start_startup_search_maintenance']);
    }
  });
});
