import { describe, expect, it } from 'vitest';
import { TurnQueue } from './page_turns';

describe('page turns', () => {
  it('makes a turn asked for during another after it, the last one of several', async () => {
    const made: number[] = [];
    let release: () => void = () => {};
    const queue = new TurnQueue(async (dir) => {
      made.push(dir);
      if (made.length === 1) await new Promise<void>((resolve) => (release = resolve));
    });
    const first = queue.run(1);
    expect(queue.busy).toBe(true);
    void queue.run(1);
    void queue.run(-1);
    release();
    await first;
    expect(made).toEqual([1, -1]);
    expect(queue.busy).toBe(false);
  });

  it('takes turns again after one that failed', async () => {
    const made: number[] = [];
    const queue = new TurnQueue(async (dir) => {
      made.push(dir);
      if (made.length === 1) throw new Error('section lost');
    });
    await expect(queue.run(1)).rejects.toThrow('section lost');
    await queue.run(-1);
    expect(made).toEqual([1, -1]);
  });
});
