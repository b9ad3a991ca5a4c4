import { describe, expect, it } from 'vitest';
import { HandledRequest } from './handled_request';
import { OPEN_REQUEST_KEY } from './open_request';

// Storage holding the main page's request, and a change of it that comes
// when `arrive` is called.
function pageWith(request: object | null) {
  const items = new Map<string, string>(request ? [[OPEN_REQUEST_KEY, JSON.stringify(request)]] : []);
  const storage = { getItem: (k: string) => items.get(k) ?? null, setItem: (k: string, v: string) => void items.set(k, v) };
  const waits: Array<() => void> = [];
  const handled = new HandledRequest(
    () => storage,
    () => new Promise<void>((resolve) => waits.push(resolve)),
  );
  const arrive = (next: object) => {
    storage.setItem(OPEN_REQUEST_KEY, JSON.stringify(next));
    for (const resolve of waits.splice(0)) resolve();
  };
  return { handled, storage, waits, arrive };
}

const at = { target: 'epubcfi(/6/4!/4/2/1:0)' };

describe('HandledRequest', () => {
  it('takes a request it has not acted on at once', async () => {
    const { handled, waits } = pageWith({ bookUuid: 'b1', at });
    expect(await handled.current('')).toEqual({ bookUuid: 'b1', at });
    expect(waits).toHaveLength(0);
  });

  it('waits for a new request when the one stored was acted on, and takes the new one', async () => {
    const { handled, waits, arrive } = pageWith({ bookUuid: 'b1' });
    handled.take();
    const request = handled.current('');
    await Promise.resolve();
    expect(waits).toHaveLength(1);
    arrive({ bookUuid: 'b2' });
    expect(await request).toEqual({ bookUuid: 'b2' });
  });

  it('takes the request as it is when no new one comes', async () => {
    const { handled, waits } = pageWith({ bookUuid: 'b1' });
    handled.take();
    const request = handled.current('');
    await Promise.resolve();
    waits[0]();
    expect(await request).toEqual({ bookUuid: 'b1' });
  });

  it('takes the place off a request once gone to, so that the reader shown again stays', async () => {
    const { handled, storage, waits } = pageWith({ bookUuid: 'b1', at });
    expect(await handled.current('')).toEqual({ bookUuid: 'b1', at });
    handled.consumeOpenAt('b1');
    expect(JSON.parse(storage.getItem(OPEN_REQUEST_KEY)!)).toEqual({ bookUuid: 'b1' });
    const request = handled.current('');
    await Promise.resolve();
    waits[0]();
    expect(await request).toEqual({ bookUuid: 'b1' });
  });

  it('reads no request from storage that fails', async () => {
    const failing = { getItem: () => { throw new Error('denied'); }, setItem: () => { throw new Error('denied'); } };
    const handled = new HandledRequest(() => failing, () => Promise.resolve());
    handled.consumeOpenAt('b1');
    expect(await handled.current('?bookUuid=b3')).toEqual({ bookUuid: 'b3' });
  });
});
