import { describe, expect, it } from 'vitest';
import type { ActivityJob } from '../ipc';
import { flush } from '../ipc/controller_test_support';
import { ExternalImportOpener } from './external_import';

const job = (book_uuid: string, raw_status = 'queued'): ActivityJob => ({
  kind: 'import',
  book_uuid,
  title: book_uuid,
  status: raw_status,
  detail: '',
  raw_status,
});

// An opener over a host whose import replies the case gives, one per call;
// `during` runs while an import call is out, as queue events that arrive
// before the reply.
function opener(reply: string[], during?: (o: ExternalImportOpener, call: number) => void, ...later: string[][]) {
  const log: string[] = [];
  const replies = [reply, ...later];
  let call = 0;
  const o: ExternalImportOpener = new ExternalImportOpener({
    importPaths: async (paths) => {
      log.push(`import ${paths.join(',')}`);
      during?.(o, call);
      return replies[call++] ?? [];
    },
    openBook: async (uuid) => void log.push(`open ${uuid}`),
    raiseWindow: async () => void log.push('raise'),
    showLibrary: async () => void log.push('library'),
    failed: (j) => void log.push(`failed ${j.book_uuid}`),
  });
  return { o, log };
}

describe('books handed over by the desktop', () => {
  it.each([
    {
      name: 'a book already in the library opens at once',
      reply: ['old'],
      during: undefined,
      after: [] as Array<[ActivityJob[], string[]]>,
      opened: ['open old'],
      library: false,
      failed: [] as string[],
    },
    {
      name: 'a new book opens when its import completes, not before',
      reply: ['new', 'other'],
      during: (o: ExternalImportOpener) => o.onQueueChanged([job('new'), job('other')], []),
      after: [
        [[job('other')], ['other']],
        [[], ['new']],
      ] as Array<[ActivityJob[], string[]]>,
      opened: ['open new'],
      library: false,
      failed: [] as string[],
    },
    {
      name: 'an import that completes before its reply still opens the book',
      reply: ['fast'],
      during: (o: ExternalImportOpener) => {
        o.onQueueChanged([job('fast')], []);
        o.onQueueChanged([], ['fast']);
      },
      after: [],
      opened: ['open fast'],
      library: false,
      failed: [] as string[],
    },
    {
      name: 'a failed import opens nothing, then or later',
      reply: ['bad'],
      during: (o: ExternalImportOpener) => o.onQueueChanged([job('bad')], []),
      after: [
        [[job('bad', 'failed')], []],
        [[], ['bad']],
      ] as Array<[ActivityJob[], string[]]>,
      opened: [],
      library: true,
      failed: ['failed bad'],
    },
    {
      name: 'an import failed by its reply opens nothing',
      reply: ['bad'],
      during: (o: ExternalImportOpener) => o.onQueueChanged([job('bad', 'failed')], []),
      after: [],
      opened: [],
      library: true,
      failed: ['failed bad'],
    },
    {
      name: 'a refused import (a missing file) opens nothing',
      reply: [],
      during: undefined,
      after: [],
      opened: [],
      library: true,
      failed: [] as string[],
    },
    // The reader waiting in front for the command line's book gives way to
    // the library, which shows why nothing opened.
  ])('$name', async ({ reply, during, after, opened, library, failed }) => {
    const { o, log } = opener(reply, during);
    await o.take(['/books/a.epub']);
    for (const [jobs, completed] of after) o.onQueueChanged(jobs, completed);
    await flush();
    expect(log.slice(0, 2)).toEqual(['raise', 'import /books/a.epub']);
    expect(log.filter((l) => l.startsWith('open'))).toEqual(opened);
    expect(log.includes('library')).toBe(library);
    // A failed import is said once, naming its book; a refused one is said
    // by the import's own reply.
    expect(log.filter((l) => l.startsWith('failed'))).toEqual(failed);
  });

  it('a later hand-over replaces the book waited for', async () => {
    const { o, log } = opener(
      ['first'],
      (x, call) => x.onQueueChanged(call === 0 ? [job('first')] : [job('first'), job('second')], []),
      ['second'],
    );
    await o.take(['/a.epub']);
    await o.take(['/b.epub']);
    o.onQueueChanged([], ['first', 'second']);
    await flush();
    expect(log.filter((l) => l.startsWith('open'))).toEqual(['open second']);
  });

  // Later, a missing file and one whose import fails leave the reader in
  // front: after the command line's first books, or once the library
  // opened a book itself (even before any was handed over).
  it.each([
    ['only the first books taken had a reader waiting for them', [['first'], [], ['bad']], (o: ExternalImportOpener) => o.take(['/a.epub'])],
    ['a book opened from the library keeps its reader in front', [[], ['bad']], async (o: ExternalImportOpener) => o.readerTaken()],
  ])('%s', async (_, [reply, ...later], before) => {
    const { o, log } = opener(reply, undefined, ...later);
    await before(o);
    await o.take(['/missing.epub']);
    o.onQueueChanged([job('bad')], []);
    await o.take(['/bad.epub']);
    o.onQueueChanged([job('bad', 'failed')], []);
    await flush();
    expect(log.filter((l) => l === 'library')).toEqual([]);
    expect(log.filter((l) => l.startsWith('failed'))).toEqual(['failed bad']);
  });
});
