import { afterEach, describe, expect, it } from 'vitest';
import type { ActivityJob } from '../ipc';
import { loadCatalog, setLanguage } from '../i18n';
import { RefusedImports, refusedNotice } from './refused_imports';

const job = (book_uuid: string, raw_status = 'queued', failure_code: string | null = null, kind = 'book_ingest'): ActivityJob => ({
  kind,
  book_uuid,
  title: `${book_uuid}.epub`,
  status: raw_status,
  detail: '',
  raw_status,
  failure_code,
});
const failed = (uuid: string, code: string | null) => job(uuid, 'failed', code);

afterEach(() => setLanguage('en'));

describe('refusedNotice', () => {
  it.each([
    [[failed('a', 'file_too_large')], '1 file was refused: 1 too large'],
    [[failed('a', 'invalid_archive'), failed('b', 'file_too_large')], '2 files were refused: 1 damaged, 1 too large'],
    [
      [
        failed('a', 'unsafe_archive'),
        failed('b', 'truncated_archive'),
        failed('c', 'unsafe_archive'),
        failed('d', 'invalid_archive'),
        failed('e', 'file_too_large'),
        failed('f', 'truncated_archive'),
      ],
      '6 files were refused: 2 with unsafe file names, 2 incomplete, 1 damaged, 1 too large',
    ],
    // Codes without a reason of their own, and none at all, count together.
    [[failed('a', 'metadata'), failed('b', null), failed('c', 'no_such_code')], '3 files were refused: 3 not readable as books'],
  ])('counts the files by reason, in the order they came (%#)', (jobs, text) => {
    expect(refusedNotice(jobs)).toBe(text);
  });

  it('says it in Chinese', async () => {
    await loadCatalog('zh-Hans');
    setLanguage('zh-Hans');
    expect(refusedNotice([failed('a', 'invalid_archive'), failed('b', 'file_too_large'), failed('c', 'file_too_large')])).toBe(
      '3 个文件未能导入：1 个已损坏，2 个过大',
    );
  });
});

describe('RefusedImports', () => {
  it('says nothing until every book of the import has completed or failed, then names the refused ones', () => {
    const r = new RefusedImports();
    expect(r.follow(['a', 'b', 'c'], [])).toBeNull();
    expect(r.onQueueChanged([job('a', 'ingesting'), job('b'), job('c')])).toBeNull();
    expect(r.onQueueChanged([failed('a', 'invalid_archive'), job('b', 'ingesting'), job('c')])).toBeNull();
    // b completed (no longer listed), c still running.
    expect(r.onQueueChanged([failed('a', 'invalid_archive'), job('c', 'indexing')])).toBeNull();
    const report = r.onQueueChanged([failed('a', 'invalid_archive'), failed('c', 'file_too_large')]);
    expect(report).toEqual({ text: '2 files were refused: 1 damaged, 1 too large', bookUuids: ['a', 'c'] });
    // Said once.
    expect(r.onQueueChanged([failed('a', 'invalid_archive'), failed('c', 'file_too_large')])).toBeNull();
  });

  it('says nothing for an import whose books all came in', () => {
    const r = new RefusedImports();
    expect(r.follow(['a'], [])).toBeNull();
    expect(r.onQueueChanged([job('a', 'ingesting')])).toBeNull();
    expect(r.onQueueChanged([])).toBeNull();
    // A later failure of the same book (a retry) is no longer this import's.
    expect(r.onQueueChanged([failed('a', 'file_too_large')])).toBeNull();
  });

  it('settles at once an import whose books had all failed before its reply came, and never on jobs not yet listed', () => {
    const r = new RefusedImports();
    expect(r.follow(['a', 'b'], [failed('a', 'unsafe_archive'), failed('b', 'truncated_archive')])?.text).toBe(
      '2 files were refused: 1 with unsafe file names, 1 incomplete',
    );
    expect(r.follow(['c'], [])).toBeNull();
    expect(r.onQueueChanged([failed('c', 'invalid_archive')])?.bookUuids).toEqual(['c']);
    // One of them completed before the reply: the queue said so.
    r.onQueueChanged([failed('d', 'file_too_large')], ['e']);
    expect(r.follow(['d', 'e'], [failed('d', 'file_too_large')])?.text).toBe('1 file was refused: 1 too large');
  });

  it('takes the import job over an indexing job of the same book, and keeps imports apart', () => {
    const r = new RefusedImports();
    r.follow(['a'], []);
    r.follow(['b'], []);
    const jobs = [job('a', 'queued', null, 'book_index_rebuild'), failed('a', 'invalid_archive'), job('b', 'ingesting')];
    expect(r.onQueueChanged(jobs)?.bookUuids).toEqual(['a']);
    expect(r.onQueueChanged([failed('b', 'file_too_large')])?.text).toBe('1 file was refused: 1 too large');
  });
});
