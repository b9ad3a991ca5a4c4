import { describe, expect, it } from 'vitest';
import { parseArchiveManifest, parseFB2Manifest, parseMobiManifest } from './manifests';

const archive = (change: Record<string, unknown> = {}, entries: unknown[] = [
  { filename: 'OEBPS/', uncompressedSize: 0, directory: true, resourceId: null, transformApplied: false },
  { filename: 'OEBPS/a.xhtml', uncompressedSize: 10, directory: false, resourceId: 'a1', transformApplied: false },
]) =>
  JSON.stringify({ protocolVersion: 1, archiveRevision: 'archive-v1', format: 'epub', epubTransformRevision: 'epub-obfuscation-v1', entries, ...change });

describe('parseArchiveManifest', () => {
  it('reads the entries of an EPUB and of a CBZ', () => {
    expect(parseArchiveManifest(archive(), 'epub').entries.map((e) => e.resourceId)).toEqual([null, 'a1']);
    const cbz = JSON.stringify({ protocolVersion: 1, archiveRevision: 'archive-v1', format: 'cbz', entries: [] });
    expect(parseArchiveManifest(cbz, 'cbz').entries).toEqual([]);
  });

  it.each([
    ['another version', archive({ protocolVersion: 2 })],
    ['another revision', archive({ archiveRevision: 'archive-v2' })],
    ['another EPUB transform revision', archive({ epubTransformRevision: 'epub-obfuscation-v2' })],
    ['a format other than the source', archive({ format: 'cbz' })],
    ['entries that are not an array', archive({ entries: {} })],
    ['no JSON', '{'],
  ])('refuses a manifest with %s', (_, text) => {
    expect(() => parseArchiveManifest(text, 'epub')).toThrow(new Error('Invalid native archive manifest'));
  });

  const file = (filename: string, resourceId: unknown, extra: Record<string, unknown> = {}) => ({ filename, uncompressedSize: 1, directory: false, resourceId, transformApplied: false, ...extra });
  it.each([
    ['two files sharing a resource id', [file('a', 'x1'), file('b', 'x1')]],
    ['a directory with a resource id', [{ filename: 'd/', uncompressedSize: 0, directory: true, resourceId: 'x1', transformApplied: false }]],
    ['a file without a resource id', [file('a', null)]],
    ['a resource id with a hyphen', [file('a', 'x-1')]],
    ['a repeated file name', [file('a', 'x1'), file('a', 'x2')]],
    ['an empty file name', [file('', 'x1')]],
    ['a negative size', [file('a', 'x1', { uncompressedSize: -1 })]],
    ['an unsafe size', [file('a', 'x1', { uncompressedSize: 2 ** 53 })]],
    ['a missing transform flag', [file('a', 'x1', { transformApplied: undefined })]],
  ])('refuses %s', (_, entries) => {
    expect(() => parseArchiveManifest(archive({}, entries), 'epub')).toThrow(new Error('Invalid native archive entry'));
  });
});

const mobi = (change: Record<string, unknown> = {}) =>
  JSON.stringify({
    protocolVersion: 1,
    mobiRevision: 'mobi-transform-v1',
    format: 'mobi',
    recordCount: 5,
    renditionStart: 0,
    resourceStart: 4,
    records: [
      { resourceId: 'r0', size: 100 },
      { resourceId: 'r1', size: 10 },
      { resourceId: 'r2', size: 10 },
      { resourceId: 'r3', size: 10 },
      { resourceId: 'r4', size: 20, magic: 'FONT' },
    ],
    textResources: ['t1', 't2', 't3'],
    textResourceBatches: [
      { start: 0, count: 2, resourceId: 'b0' },
      { start: 2, count: 1, resourceId: 'b1' },
    ],
    resources: ['s0'],
    ...change,
  });

describe('parseMobiManifest', () => {
  it('accepts three text resources in batches of 2 and 1', () => {
    const m = parseMobiManifest(mobi());
    expect(m.textResourceBatches).toEqual([
      { start: 0, count: 2, resourceId: 'b0' },
      { start: 2, count: 1, resourceId: 'b1' },
    ]);
    expect(m.records[4].magic).toBe('FONT');
  });

  it('accepts a manifest without batches', () => {
    expect(parseMobiManifest(mobi({ textResourceBatches: undefined })).textResourceBatches).toBeNull();
  });

  it.each([
    ['batches of 1 and 1', { textResourceBatches: [{ start: 0, count: 1, resourceId: 'b0' }, { start: 1, count: 1, resourceId: 'b1' }] }, 'Incomplete native MOBI text batches'],
    ['a batch of 33', { textResources: Array.from({ length: 33 }, (_, i) => `t${i}`), textResourceBatches: [{ start: 0, count: 33, resourceId: 'b0' }] }, 'Invalid native MOBI text batch'],
    ['a batch out of order', { textResourceBatches: [{ start: 1, count: 2, resourceId: 'b0' }] }, 'Invalid native MOBI text batch'],
    ['a batch past the end', { textResourceBatches: [{ start: 0, count: 4, resourceId: 'b0' }] }, 'Invalid native MOBI text batch'],
    ['batches that are no array', { textResourceBatches: {} }, 'Invalid native MOBI text batches'],
    ['a record count of 0', { recordCount: 0 }, 'Invalid native MOBI manifest'],
    ['a rendition start at the record count', { renditionStart: 5 }, 'Invalid native MOBI manifest'],
    ['a resource start past the record count', { resourceStart: 6 }, 'Invalid native MOBI manifest'],
    ['one record too few', { recordCount: 6, resources: ['s0', 's1'] }, 'Invalid native MOBI manifest'],
    ['resources not matching the resource start', { resources: [] }, 'Invalid native MOBI manifest'],
    ['a magic of five characters', { records: [{ resourceId: 'r0', size: 1 }, { resourceId: 'r1', size: 1 }, { resourceId: 'r2', size: 1 }, { resourceId: 'r3', size: 1 }, { resourceId: 'r4', size: 1, magic: 'FONTS' }] }, 'Invalid native MOBI record'],
    ['a negative record size', { records: [{ resourceId: 'r0', size: -1 }, { resourceId: 'r1', size: 1 }, { resourceId: 'r2', size: 1 }, { resourceId: 'r3', size: 1 }, { resourceId: 'r4', size: 1 }] }, 'Invalid native MOBI record'],
    ['a text resource that repeats a record id', { textResources: ['r1', 't2', 't3'] }, 'Invalid native MOBI resource'],
    ['a resource that repeats a batch id', { resources: ['b1'] }, 'Invalid native MOBI resource'],
  ])('refuses %s', (_, change, message) => {
    expect(() => parseMobiManifest(mobi(change))).toThrow(new Error(message));
  });
});

const section = (id: string, resourceId: string, extra: Record<string, unknown> = {}) => ({
  resourceId,
  size: 10,
  id,
  legacyIndex: 0,
  title: id,
  linear: null,
  ids: [],
  subitems: [],
  ...extra,
});
const fb2 = (change: Record<string, unknown> = {}) =>
  JSON.stringify({
    protocolVersion: 1,
    fb2Revision: 'fb2-publication-v1',
    format: 'fb2',
    metadata: { title: 'T' },
    style: { resourceId: 'st', size: 5 },
    locationMap: { resourceId: 'lm', size: 5 },
    sections: [section('s0', 'x0', { subitems: [{ label: 'A', anchor: 3 }] })],
    resources: [{ resourceId: 'im', size: 4, key: 'cover.jpg', mediaType: 'image/jpeg' }],
    coverResourceId: 'im',
    ...change,
  });

describe('parseFB2Manifest', () => {
  it('reads sections, resources and the cover', () => {
    const m = parseFB2Manifest(fb2(), 'fb2');
    expect(m.sections[0]).toMatchObject({ id: 's0', resourceId: 'x0', subitems: [{ label: 'A', anchor: 3 }] });
    expect(m.coverResourceId).toBe('im');
  });

  it.each([
    ['no sections', { sections: [] }, 'Invalid native FB2 manifest'],
    ['another format', { format: 'fbz' }, 'Invalid native FB2 manifest'],
    ['metadata that is no object', { metadata: [] }, 'Invalid native FB2 manifest'],
    ['a style without a size', { style: { resourceId: 'st' } }, 'Invalid native FB2 file'],
    ['a section repeating the style id', { sections: [section('s0', 'st')] }, 'Invalid native FB2 file'],
    ['two sections with one id', { sections: [section('s0', 'x0'), section('s0', 'x1')] }, 'Invalid native FB2 section'],
    ['a section with an empty id', { sections: [section('', 'x0')] }, 'Invalid native FB2 section'],
    ['a linear value that is a number', { sections: [section('s0', 'x0', { linear: 1 })] }, 'Invalid native FB2 section'],
    ['ids that are not texts', { sections: [section('s0', 'x0', { ids: [1] })] }, 'Invalid native FB2 section'],
    ['a subitem with a negative anchor', { sections: [section('s0', 'x0', { subitems: [{ label: 'A', anchor: -1 }] })] }, 'Invalid native FB2 section'],
    ['a resource with an empty key', { resources: [{ resourceId: 'im', size: 4, key: '', mediaType: 'image/jpeg' }] }, 'Invalid native FB2 resource'],
    ['a resource without a media type', { resources: [{ resourceId: 'im', size: 4, key: 'k', mediaType: '' }] }, 'Invalid native FB2 resource'],
    ['a cover that names no resource', { coverResourceId: 'x0' }, 'Invalid native FB2 cover'],
  ])('refuses %s', (_, change, message) => {
    expect(() => parseFB2Manifest(fb2(change), 'fb2')).toThrow(new Error(message));
  });
});
