// The three publication manifests the back end writes for a session, read
// and checked before anything of the book is used.
import { isResourceId, isSafeInteger, type NativeFormat } from './native_source';

type Json = Record<string, unknown>;
const isObject = (value: unknown): value is Json => !!value && typeof value === 'object' && !Array.isArray(value);
const isText = (value: unknown): value is string => typeof value === 'string';
const isCount = (value: unknown): value is number => isSafeInteger(value) && value >= 0;

function parse(text: string, message: string): Json {
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch {
    throw new Error(message);
  }
  if (!isObject(value)) throw new Error(message);
  return value;
}

// Resource ids are unique across a whole manifest.
class ResourceIds {
  private readonly seen = new Set<string>();
  constructor(private readonly message: string) {}
  take(value: unknown): string {
    if (!isResourceId(value) || this.seen.has(value)) throw new Error(this.message);
    this.seen.add(value);
    return value;
  }
}

export interface ArchiveEntry {
  filename: string;
  uncompressedSize: number;
  directory: boolean;
  resourceId: string | null;
  transformApplied: boolean;
}

export interface ArchiveManifest {
  format: 'epub' | 'cbz';
  entries: ArchiveEntry[];
}

export function parseArchiveManifest(text: string, format: NativeFormat): ArchiveManifest {
  const bad = 'Invalid native archive manifest';
  const m = parse(text, bad);
  if (
    m.protocolVersion !== 1 ||
    m.archiveRevision !== 'archive-v1' ||
    m.format !== format ||
    (format !== 'epub' && format !== 'cbz') ||
    (format === 'epub' && m.epubTransformRevision !== 'epub-obfuscation-v1') ||
    !Array.isArray(m.entries)
  ) {
    throw new Error(bad);
  }
  const badEntry = 'Invalid native archive entry';
  const names = new Set<string>();
  const ids = new ResourceIds(badEntry);
  const entries = m.entries.map((e: unknown): ArchiveEntry => {
    if (!isObject(e) || !isText(e.filename) || !e.filename || names.has(e.filename)) throw new Error(badEntry);
    if (!isCount(e.uncompressedSize) || typeof e.directory !== 'boolean' || typeof e.transformApplied !== 'boolean') {
      throw new Error(badEntry);
    }
    names.add(e.filename);
    let resourceId: string | null = null;
    if (e.directory) {
      if (e.resourceId !== null && e.resourceId !== undefined) throw new Error(badEntry);
    } else {
      resourceId = ids.take(e.resourceId);
    }
    return { filename: e.filename, uncompressedSize: e.uncompressedSize, directory: e.directory, resourceId, transformApplied: e.transformApplied };
  });
  return { format, entries };
}

export interface MobiRecord {
  resourceId: string;
  size: number;
  magic?: string;
}

export interface TextBatch {
  start: number;
  count: number;
  resourceId: string;
}

export interface MobiManifest {
  recordCount: number;
  renditionStart: number;
  resourceStart: number;
  records: MobiRecord[];
  textResources: string[];
  textResourceBatches: TextBatch[] | null;
  resources: string[];
}

export function parseMobiManifest(text: string): MobiManifest {
  const bad = 'Invalid native MOBI manifest';
  const m = parse(text, bad);
  const count = m.recordCount;
  if (
    m.protocolVersion !== 1 ||
    m.mobiRevision !== 'mobi-transform-v1' ||
    m.format !== 'mobi' ||
    !isSafeInteger(count) ||
    count < 1 ||
    !isCount(m.renditionStart) ||
    m.renditionStart >= count ||
    !isCount(m.resourceStart) ||
    m.resourceStart > count ||
    !Array.isArray(m.records) ||
    m.records.length !== count ||
    !Array.isArray(m.textResources) ||
    !Array.isArray(m.resources) ||
    m.resources.length !== count - m.resourceStart
  ) {
    throw new Error(bad);
  }
  const ids = new ResourceIds('Invalid native MOBI resource');
  const records = m.records.map((r: unknown): MobiRecord => {
    if (!isObject(r) || !isCount(r.size)) throw new Error('Invalid native MOBI record');
    if (r.magic !== undefined && !(isText(r.magic) && r.magic.length <= 4)) throw new Error('Invalid native MOBI record');
    const record: MobiRecord = { resourceId: ids.take(r.resourceId), size: r.size };
    if (r.magic !== undefined) record.magic = r.magic as string;
    return record;
  });
  const textResources = m.textResources.map((id) => ids.take(id));
  let textResourceBatches: TextBatch[] | null = null;
  if (m.textResourceBatches !== undefined) {
    if (!Array.isArray(m.textResourceBatches)) throw new Error('Invalid native MOBI text batches');
    let covered = 0;
    textResourceBatches = m.textResourceBatches.map((b: unknown): TextBatch => {
      const badBatch = 'Invalid native MOBI text batch';
      if (!isObject(b) || b.start !== covered || !isSafeInteger(b.count) || b.count < 1 || b.count > 32) throw new Error(badBatch);
      if (covered + b.count > textResources.length) throw new Error(badBatch);
      covered += b.count;
      return { start: b.start as number, count: b.count, resourceId: ids.take(b.resourceId) };
    });
    if (covered !== textResources.length) throw new Error('Incomplete native MOBI text batches');
  }
  const resources = m.resources.map((id) => ids.take(id));
  return {
    recordCount: count,
    renditionStart: m.renditionStart,
    resourceStart: m.resourceStart,
    records,
    textResources,
    textResourceBatches,
    resources,
  };
}

export interface FileRef {
  resourceId: string;
  size: number;
}

export interface FB2Section extends FileRef {
  id: string;
  legacyIndex: number;
  title: string;
  linear: string | null;
  ids: string[];
  subitems: Array<{ label: string; anchor: number }>;
}

export interface FB2Resource extends FileRef {
  key: string;
  mediaType: string;
}

export interface FB2Manifest {
  metadata: Json;
  style: FileRef;
  locationMap: FileRef;
  sections: FB2Section[];
  resources: FB2Resource[];
  coverResourceId: string | null;
}

export function parseFB2Manifest(text: string, format: NativeFormat): FB2Manifest {
  const bad = 'Invalid native FB2 manifest';
  const m = parse(text, bad);
  if (
    m.protocolVersion !== 1 ||
    m.fb2Revision !== 'fb2-publication-v1' ||
    m.format !== format ||
    (format !== 'fb2' && format !== 'fbz') ||
    !isObject(m.metadata) ||
    !Array.isArray(m.sections) ||
    m.sections.length === 0 ||
    !Array.isArray(m.resources)
  ) {
    throw new Error(bad);
  }
  const ids = new ResourceIds('Invalid native FB2 file');
  const file = (value: unknown): FileRef => {
    if (!isObject(value) || !isCount(value.size)) throw new Error('Invalid native FB2 file');
    return { resourceId: ids.take(value.resourceId), size: value.size };
  };
  const style = file(m.style);
  const locationMap = file(m.locationMap);
  const sectionIds = new Set<string>();
  const sections = m.sections.map((s: unknown): FB2Section => {
    const ref = file(s);
    const sec = s as Json;
    const badSection = () => new Error('Invalid native FB2 section');
    if (!isText(sec.id) || !sec.id || sectionIds.has(sec.id)) throw badSection();
    sectionIds.add(sec.id);
    if (!isCount(sec.legacyIndex) || !isText(sec.title)) throw badSection();
    if (!(sec.linear === undefined || sec.linear === null || isText(sec.linear))) throw badSection();
    if (!Array.isArray(sec.ids) || !sec.ids.every(isText)) throw badSection();
    if (!Array.isArray(sec.subitems)) throw badSection();
    const subitems = sec.subitems.map((item: unknown) => {
      if (!isObject(item) || !isText(item.label) || !isCount(item.anchor)) throw badSection();
      return { label: item.label, anchor: item.anchor };
    });
    return { ...ref, id: sec.id, legacyIndex: sec.legacyIndex, title: sec.title, linear: (sec.linear as string | null | undefined) ?? null, ids: sec.ids as string[], subitems };
  });
  const keys = new Set<string>();
  const resources = m.resources.map((r: unknown): FB2Resource => {
    const ref = file(r);
    const res = r as Json;
    if (!isText(res.key) || !res.key || keys.has(res.key) || !isText(res.mediaType) || !res.mediaType) {
      throw new Error('Invalid native FB2 resource');
    }
    keys.add(res.key);
    return { ...ref, key: res.key, mediaType: res.mediaType };
  });
  let coverResourceId: string | null = null;
  if (m.coverResourceId !== undefined && m.coverResourceId !== null) {
    if (!resources.some((r) => r.resourceId === m.coverResourceId)) throw new Error('Invalid native FB2 cover');
    coverResourceId = m.coverResourceId as string;
  }
  return { metadata: m.metadata, style, locationMap, sections, resources, coverResourceId };
}
