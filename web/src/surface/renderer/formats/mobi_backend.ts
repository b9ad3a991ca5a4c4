// A MOBI-family book as the resource server gives it: the PalmDB records
// as they lie in the file (headers and index tables), the book's text
// already decompressed by the server, in runs of text records, and the
// resource records (pictures; fonts already inflated; sound and video
// without their record header), each by resource id.
import { parseMobiManifest, type MobiManifest } from '../source/manifests';
import { resourceURL, type NativeArchiveSource } from '../source/native_source';
import { joinBytes, type RangedReader } from '../source/ranged_fetch';

const KEPT_RECORDS = 16;
// The most text a book may have: the server holds its decompression to the
// same.
export const MAX_TEXT_BYTES = 64 * 1024 * 1024;

export class MobiRecords {
  private readonly kept = new Map<number, Promise<Uint8Array>>();

  constructor(
    readonly manifest: MobiManifest,
    private readonly load: (index: number) => Promise<Uint8Array>,
    private readonly loadRun: (resourceId: string) => Promise<Uint8Array>,
  ) {}

  get count(): number {
    return this.manifest.recordCount;
  }

  // The magic of a resource record, from the manifest.
  magic(index: number): string | undefined {
    return this.manifest.records[index]?.magic;
  }

  // A record as it lies in the file; the last few asked for are kept.
  record = (index: number): Promise<Uint8Array> => {
    if (!(Number.isInteger(index) && index >= 0 && index < this.manifest.recordCount)) return Promise.reject(new RangeError('Record index out of bounds'));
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
  };

  // The whole decompressed text, in runs of records where the server
  // offers them; fails past `limit` bytes.
  async text(limit = MAX_TEXT_BYTES): Promise<Uint8Array> {
    const runs = this.manifest.textResourceBatches?.map((b) => b.resourceId) ?? this.manifest.textResources;
    const parts: Uint8Array[] = [];
    let total = 0;
    for (let i = 0; i < runs.length; i += 4) {
      for (const part of await Promise.all(runs.slice(i, i + 4).map((id) => this.loadRun(id)))) {
        total += part.length;
        if (total > limit) throw new RangeError('MOBI text exceeds the limit');
        parts.push(part);
      }
    }
    return joinBytes(parts, total);
  }
}

export async function openMobiRecords(source: NativeArchiveSource, reader: RangedReader): Promise<MobiRecords> {
  const manifest = parseMobiManifest(await reader.text(source.manifestURL, source.manifestSize));
  return new MobiRecords(
    manifest,
    (index) => {
      const record = manifest.records[index];
      return reader.bytes(resourceURL(source, record.resourceId), record.size);
    },
    (id) => reader.unsized(resourceURL(source, id)),
  );
}
