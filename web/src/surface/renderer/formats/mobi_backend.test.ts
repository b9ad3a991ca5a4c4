import { describe, expect, it } from 'vitest';
import type { MobiManifest } from '../source/manifests';
import { MobiRecords } from './mobi_backend';

const records = [new Uint8Array([1, 2, 3, 4, 5, 6]), new Uint8Array(0), new TextEncoder().encode('FONTdata'), new Uint8Array([9, 8])];
const runs: Record<string, Uint8Array> = { b0: new TextEncoder().encode('<p>one'), b1: new TextEncoder().encode(' two</p>') };
const manifest: MobiManifest = {
  recordCount: 4,
  renditionStart: 0,
  resourceStart: 2,
  records: [
    { resourceId: 'r0', size: 6 },
    { resourceId: 'r1', size: 0 },
    { resourceId: 'r2', size: 8, magic: 'FONT' },
    { resourceId: 'r3', size: 2 },
  ],
  textResources: ['t0', 't1'],
  textResourceBatches: [
    { resourceId: 'b0', start: 0, count: 1 },
    { resourceId: 'b1', start: 1, count: 1 },
  ],
  resources: ['s0', 's1'],
};

function book() {
  const loads: number[] = [];
  const fetched: string[] = [];
  const f = new MobiRecords(
    manifest,
    async (i) => (loads.push(i), records[i]),
    async (id) => (fetched.push(id), runs[id]),
  );
  return { f, loads, fetched };
}

describe('MobiRecords', () => {
  it('fetches a record once while it is kept', async () => {
    const { f, loads } = book();
    expect(Array.from(await f.record(0))).toEqual([1, 2, 3, 4, 5, 6]);
    await f.record(0);
    expect(loads).toEqual([0]);
    expect(f.magic(2)).toBe('FONT');
  });

  it.each([4, -1, 1.5])('refuses record %s outside the table', async (index) => {
    await expect(book().f.record(index)).rejects.toThrow('Record index out of bounds');
  });

  it('joins the text from its runs in order, and refuses more than the limit', async () => {
    const { f, fetched } = book();
    expect(new TextDecoder().decode(await f.text())).toBe('<p>one two</p>');
    expect(fetched).toEqual(['b0', 'b1']);
    await expect(book().f.text(10)).rejects.toThrow('MOBI text exceeds the limit');
  });
});
