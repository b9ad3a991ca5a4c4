import { describe, expect, it } from 'vitest';
import { isMOBI } from 'foliate-js/mobi.js';
import type { MobiManifest } from './manifests';
import { VirtualPalmFile } from './mobi_backend';

const records = [new Uint8Array([1, 2, 3, 4, 5, 6]), new Uint8Array(0), new TextEncoder().encode('FONTdata'), new Uint8Array([9, 8])];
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
  textResources: ['t0'],
  textResourceBatches: null,
  resources: ['s0', 's1'],
};

function file() {
  const loads: number[] = [];
  const f = new VirtualPalmFile(manifest, async (i) => (loads.push(i), records[i]));
  return { f, loads };
}

const bytes = async (slice: { arrayBuffer(): Promise<ArrayBuffer> }) => Array.from(new Uint8Array(await slice.arrayBuffer()));

describe('VirtualPalmFile', () => {
  it('looks like a PalmDB file of the manifest records to the MOBI reader', async () => {
    const { f } = file();
    expect(await isMOBI(f)).toBe(true);
    const header = new DataView(await f.slice(0, 78 + 32).arrayBuffer());
    expect(header.getUint16(76)).toBe(4);
    const offsets = [0, 1, 2, 3].map((i) => header.getUint32(78 + 8 * i));
    expect(offsets).toEqual([112, 118, 118, 126]);
    expect(f.size).toBe(128);
  });

  it('serves each record slice from that record alone', async () => {
    const { f } = file();
    expect(await bytes(f.slice(112, 118))).toEqual([1, 2, 3, 4, 5, 6]);
    expect(await bytes(f.slice(114, 116))).toEqual([3, 4]);
    // The last record runs to the end of the file when no end is given.
    expect(await bytes(f.slice(126))).toEqual([9, 8]);
  });

  it('answers a magic from the manifest without fetching the record', async () => {
    const { f, loads } = file();
    expect(new TextDecoder().decode(await f.slice(118, 122).arrayBuffer())).toBe('FONT');
    expect(loads).toEqual([]);
  });

  it('fetches a record once while it is kept', async () => {
    const { f, loads } = file();
    await f.slice(112, 118).arrayBuffer();
    await f.slice(113, 115).arrayBuffer();
    expect(loads).toEqual([0]);
  });

  it('refuses a record outside the table', async () => {
    const { f } = file();
    await expect(f.record(4)).rejects.toThrow('Record index out of bounds');
  });
});
