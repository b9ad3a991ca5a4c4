import { describe, expect, it } from 'vitest';
import type { ActivityJob, Command, SearchHit } from '../ipc';
import { searchHit } from './book_search_test_support';
import { BookMarks } from './reader_marks';
import { ReaderSearchRun, type SearchState } from './reader_search';

function job(status: string, book_uuid = 'b1', kind = 'book_index_rebuild'): ActivityJob {
  return { kind, book_uuid, title: 'Moby-Dick', status, detail: '', raw_status: status };
}

// A back end whose index holds `hits` for book b1 and whose activity list
// holds `jobs`; both may change between searches.
function backEnd(hits: SearchHit[], jobs: ActivityJob[]) {
  const be = { hits, jobs, searches: 0 };
  const call = async (cmd: Command) => {
    if (cmd === 'search_text') {
      be.searches++;
      return be.hits;
    }
    if (cmd === 'list_activity_jobs') return be.jobs;
    throw new Error(`unexpected ${cmd}`);
  };
  return { be, marks: { current: new BookMarks('b1', call) } };
}

// The state shown once the shown states stop changing.
async function settled(shown: SearchState[]): Promise<SearchState> {
  await expect.poll(() => shown.at(-1)?.busy).toBe(false);
  return shown.at(-1)!;
}

describe('the search of the open book', () => {
  const found = searchHit(6, 'the <mark>whale</mark>');
  it.each([
    ['nothing found while the book is queued for indexing', [], [job('queued')], true],
    ['nothing found while the book is being indexed', [], [job('processing')], true],
    ['nothing found while the book is still being imported', [], [job('queued', 'b1', 'book_ingest')], true],
    ['nothing found in an indexed book', [], [], false],
    ['nothing found while only another book is indexed', [], [job('processing', 'b2')], false],
    ['nothing found after the book failed to be indexed', [], [job('failed')], false],
    ['hits found while the book is being indexed', [found], [job('processing')], false],
  ])('%s', async (_, hits, jobs, indexing) => {
    const { marks } = backEnd(hits, jobs);
    const shown: SearchState[] = [];
    await new ReaderSearchRun(marks, (s) => shown.push(s)).run('whale');
    expect(await settled(shown)).toMatchObject({ query: 'whale', hits: hits.map((hit) => ({ hit })), indexing });
  });

  it('searches again once the book is indexed, not while its indexing goes on', async () => {
    const { be, marks } = backEnd([], [job('queued')]);
    const shown: SearchState[] = [];
    const searches = new ReaderSearchRun(marks, (s) => shown.push(s));
    await searches.run('whale');
    searches.onQueueChanged([job('processing'), job('queued', 'b2')]);
    expect(be.searches).toBe(1);
    be.hits = [found];
    be.jobs = [job('queued', 'b2')];
    searches.onQueueChanged(be.jobs);
    await expect.poll(() => shown.at(-1)?.hits?.length).toBe(1);
    expect(shown.at(-1)).toMatchObject({ query: 'whale', indexing: false });
    expect(be.searches).toBe(2);
  });

  it('does not search again for a book found to hold nothing, or once another book is open', async () => {
    const { be, marks } = backEnd([], []);
    const searches = new ReaderSearchRun(marks, () => {});
    await searches.run('whale');
    searches.onQueueChanged([]);
    be.jobs = [job('queued')];
    await searches.run('whale');
    searches.clear();
    searches.onQueueChanged([]);
    expect(be.searches).toBe(2);
  });
});
