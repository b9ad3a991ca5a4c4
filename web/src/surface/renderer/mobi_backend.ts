// The MOBI family over the resource server. The renderer's MOBI reader reads
// a PalmDB file by slices; here that file is virtual: a header and record
// table made from the manifest, and records fetched by resource id when a
// slice reaches them.
import { parseMobiManifest, type MobiManifest } from './manifests';
import { resourceURL, type NativeArchiveSource } from './native_source';
import type { RangedReader } from './ranged_fetch';

const HEADER_SIZE = 78;
const KEPT_RECORDS = 16;

export interface ByteSlice {
  arrayBuffer(): Promise<ArrayBuffer>;
}

export class VirtualPalmFile {
  readonly size: number;
  readonly name: string;
  private readonly header: Uint8Array;
  private readonly offsets: number[];
  private readonly kept = new Map<number, Promise<Uint8Array>>();

  constructor(
    private readonly manifest: MobiManifest,
    private readonly load: (index: number) => Promise<Uint8Array>,
    name = 'book.mobi',
  ) {
    this.name = name;
    const n = manifest.recordCount;
    const dataStart = HEADER_SIZE + 8 * n + 2;
    this.offsets = [];
    let at = dataStart;
    for (const record of manifest.records) {
      this.offsets.push(at);
      at += record.size;
    }
    this.size = at;
    this.header = new Uint8Array(dataStart);
    const view = new DataView(this.header.buffer);
    this.header.set(new TextEncoder().encode('BOOKMOBI'), 60);
    view.setUint16(76, n);
    this.offsets.forEach((offset, i) => {
      view.setUint32(HEADER_SIZE + 8 * i, offset);
      view.setUint32(HEADER_SIZE + 8 * i + 4, i);
    });
  }

  // The record that holds byte `at` of the virtual file; -1 for the header.
  recordAt(at: number): number {
    if (at < this.header.length) return -1;
    let lo = 0;
    let hi = this.offsets.length - 1;
    while (lo < hi) {
      const mid = (lo + hi + 1) >> 1;
      if (this.offsets[mid] <= at) lo = mid;
      else hi = mid - 1;
    }
    return lo;
  }

  record(index: number): Promise<Uint8Array> {
    if (!(index >= 0 && index < this.manifest.recordCount)) return Promise.reject(new RangeError('Record index out of bounds'));
    let pending = this.kept.get(index);
    if (pending) {
      this.kept.delete(index);
    } else {
      pending = this.load(index);
      pending.catch(() => this.kept.delete(index));
    }
    this.kept.set(index, pending);
    while (this.kept.size > KEPT_RECORDS) this.kept.delete(this.kept.keys().next().value!);
    return pending;
  }

  slice(start = 0, end = this.size): ByteSlice {
    const bytes = async (): Promise<Uint8Array> => {
      const index = this.recordAt(start);
      if (index < 0) return this.header.slice(start, Math.min(end, this.header.length));
      const record = this.manifest.records[index];
      const offset = this.offsets[index];
      const stop = Math.min(end, offset + record.size);
      if (start === offset && stop - start <= 4 && record.magic !== undefined) {
        return new TextEncoder().encode(record.magic).slice(0, stop - start);
      }
      return (await this.record(index)).slice(start - offset, stop - offset);
    };
    return { arrayBuffer: async () => (await bytes()).slice().buffer as ArrayBuffer };
  }
}

export async function openMobiFile(source: NativeArchiveSource, reader: RangedReader): Promise<VirtualPalmFile> {
  const manifest = parseMobiManifest(await reader.text(source.manifestURL, source.manifestSize));
  return new VirtualPalmFile(
    manifest,
    (index) => {
      const record = manifest.records[index];
      return reader.bytes(resourceURL(source, record.resourceId), record.size);
    },
    source.name,
  );
}
