import { describe, expect, it, vi } from 'vitest';
import { flush, useFakeTimersAndNoBridgeAfter } from '../ipc/controller_test_support';
import { CoverQueue, kCoversInFlight, kProgressDelayMs, withProgress } from './catalog_requests';

useFakeTimersAndNoBridgeAfter();

function deferred<T>() {
  let resolve!: (v: T) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<T>((res, rej) => ((resolve = res), (reject = rej)));
  return { promise, resolve, reject };
}

describe('request progress', () => {
  it.each<[string, number, boolean]>([
    ['a reply within the delay shows nothing', kProgressDelayMs - 1, false],
    ['a reply after the delay shows progress once', kProgressDelayMs + 500, true],
  ])('%s', async (_name, replyAfter, shown) => {
    const show = vi.fn();
    const reply = deferred<string>();
    const done = withProgress(() => reply.promise, show);
    vi.advanceTimersByTime(replyAfter);
    reply.resolve('page');
    await expect(done).resolves.toBe('page');
    vi.advanceTimersByTime(10 * kProgressDelayMs);
    expect(show).toHaveBeenCalledTimes(shown ? 1 : 0);
  });

  it('shows nothing after a request that failed early', async () => {
    const show = vi.fn();
    await expect(withProgress(() => Promise.reject(new Error('online library HTTP status 500')), show)).rejects.toThrow('500');
    vi.advanceTimersByTime(10 * kProgressDelayMs);
    expect(show).not.toHaveBeenCalled();
  });
});

describe('the cover queue', () => {
  it('keeps at most eight covers in flight, starts the next as one ends, in the order asked', async () => {
    const pending = new Map<string, ReturnType<typeof deferred<string>>>();
    const started: string[] = [];
    const queue = new CoverQueue(async (url) => {
      started.push(url);
      const d = deferred<string>();
      pending.set(url, d);
      return d.promise;
    });
    const urls = Array.from({ length: 20 }, (_, i) => `https://c.test/${i}.png`);
    const results = urls.map((u) => queue.request(u, null));
    expect(queue.request(urls[0], null)).toBe(results[0]);
    await flush();
    expect(started).toEqual(urls.slice(0, kCoversInFlight));
    pending.get(urls[3])!.resolve('data:image/png;base64,AA==');
    pending.get(urls[5])!.reject(new Error('online library HTTP status 404'));
    await flush();
    expect(started).toEqual(urls.slice(0, kCoversInFlight + 2));
    expect(queue.inFlight()).toBe(kCoversInFlight);
    await expect(results[3]).resolves.toBe('data:image/png;base64,AA==');
    await expect(results[5]).rejects.toThrow('404');
  });

  it('on leaving the page drops the waiting covers and cancels those in flight by their request ids', async () => {
    const ids: string[] = [];
    const cancelled: string[] = [];
    const queue = new CoverQueue(
      (_url, _modified, requestId) => {
        ids.push(requestId);
        return new Promise<string>(() => {});
      },
      (id) => cancelled.push(id),
      2,
    );
    queue.request('https://c.test/1.png', null).catch(() => {});
    queue.request('https://c.test/2.png', null).catch(() => {});
    const waiting = queue.request('https://c.test/3.png', null);
    await flush();
    expect(ids).toHaveLength(2);
    queue.clear();
    expect(cancelled).toEqual(ids);
    await expect(waiting).rejects.toThrow('online library request cancelled');
    await flush();
    expect(ids).toHaveLength(2);
    // The next page asks afresh.
    expect(queue.request('https://c.test/3.png', null)).not.toBe(waiting);
  });
});
