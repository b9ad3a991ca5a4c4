import { describe, expect, it, vi } from 'vitest';
import { FirstAnswers } from './first_answers';

describe('FirstAnswers', () => {
  it('asks once per key, hands the answer over once, and says when every answer is in', async () => {
    const answers = new FirstAnswers();
    const load = vi.fn(() => Promise.resolve(['book']));
    answers.ask('recent', load);
    answers.ask('recent', load);
    let failed!: (e: Error) => void;
    answers.ask('stats', () => new Promise((_, reject) => (failed = reject)));
    expect(load).toHaveBeenCalledTimes(1);

    let all = false;
    void answers.settled().then(() => (all = true));
    const recent = answers.take<string[]>('recent')!;
    expect(recent.settled).toBe(false);
    await recent.promise;
    await Promise.resolve();
    expect(recent).toMatchObject({ settled: true, value: ['book'] });
    expect(all).toBe(false);

    failed(new Error('database is locked'));
    await answers.settled();
    expect(all).toBe(true);
    expect(answers.take('stats')).toMatchObject({ settled: true, value: null });
    expect(answers.take('recent')).toBeUndefined();
    expect(answers.take('unknown')).toBeUndefined();
  });
});
