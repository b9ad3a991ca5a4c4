import { describe, expect, it } from 'vitest';
import { kMaxMissingParts, openProblemsOf, OpenProblemsRecord, OPEN_PROBLEMS_KEY } from './open_problems';

function memoryStorage(initial: Record<string, string> = {}) {
  const items = new Map(Object.entries(initial));
  return { getItem: (k: string) => items.get(k) ?? null, setItem: (k: string, v: string) => void items.set(k, v), items };
}

describe('the parts of a book missing when it was read', () => {
  it('records each part once, and a new opening replaces what the last one recorded', () => {
    const storage = memoryStorage();
    const first = new OpenProblemsRecord('b1', storage, 10);
    first.add({ part: 'image', name: 'images/map.png' });
    first.add({ part: 'section', name: 'ch02.xhtml' });
    first.add({ part: 'image', name: 'images/map.png' });
    new OpenProblemsRecord('b2', storage, 11).add({ part: 'image', name: 'x.png' });
    expect(openProblemsOf(storage, 'b1')).toEqual({
      openedAt: 10,
      missing: [
        { part: 'image', name: 'images/map.png' },
        { part: 'section', name: 'ch02.xhtml' },
      ],
    });
    // Opened again with nothing missing: no list, the other book's stays.
    new OpenProblemsRecord('b1', storage, 12);
    expect(openProblemsOf(storage, 'b1')).toBeNull();
    expect(openProblemsOf(storage, 'b2')?.missing).toEqual([{ part: 'image', name: 'x.png' }]);
  });

  it.each([
    ['not JSON', 'nope'],
    ['a list', '[1]'],
    ['entries of the wrong shape', '{"b1":{"openedAt":"x","missing":[]},"b2":{"openedAt":1,"missing":[{"part":"font","name":"f"}]}}'],
  ])('reads stored text that is %s as nothing, and records over it', (_, stored) => {
    const storage = memoryStorage({ [OPEN_PROBLEMS_KEY]: stored });
    expect(openProblemsOf(storage, 'b1')).toBeNull();
    expect(openProblemsOf(storage, 'b2')).toBeNull();
    new OpenProblemsRecord('b1', storage, 5).add({ part: 'section', name: 's' });
    expect(openProblemsOf(storage, 'b1')?.missing).toEqual([{ part: 'section', name: 's' }]);
  });

  it('keeps the books opened last and a bounded list for each', () => {
    const storage = memoryStorage();
    for (let i = 0; i < 60; i++) new OpenProblemsRecord(`b${i}`, storage, i).add({ part: 'image', name: 'a' });
    expect(Object.keys(JSON.parse(storage.items.get(OPEN_PROBLEMS_KEY)!))).toHaveLength(50);
    expect(openProblemsOf(storage, 'b0')).toBeNull();
    expect(openProblemsOf(storage, 'b59')).not.toBeNull();
    const many = new OpenProblemsRecord('big', storage, 100);
    for (let i = 0; i < kMaxMissingParts + 5; i++) many.add({ part: 'image', name: `i${i}` });
    expect(openProblemsOf(storage, 'big')?.missing).toHaveLength(kMaxMissingParts);
  });

  it('works without a storage', () => {
    const record = new OpenProblemsRecord('b1', null);
    record.add({ part: 'image', name: 'a' });
    expect(openProblemsOf(null, 'b1')).toBeNull();
  });
});
