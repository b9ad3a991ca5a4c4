import { describe, expect, it } from 'vitest';
import type { ActivityJob, Command, SearchHit } from '../ipc';
import { searchHit } from './book_search_test_support';
import { BookMarks } from './reader_marks';
import { ReaderSearchRun, type SearchState } from './reader_search';

// A job as the activity list gives it: its label and the queue's own status.
function job(status: string, raw_status: string, book_uuid = 'b1', kind = 'book_index_rebuild'): ActivityJob {
  return { kind, book_uuid, title: 'Moby-Dick', status, detail: '', raw_status };
}
const queued = job('Queued', 'queued');
const running = job('Processing', 'running');
const failed = job('Failed', 'failed');

// A back end whose index holds `hits` for book b1 and whose activity list
// holds `jobs`; both may change between searches. Its pass that completes
// missing indexes runs `repair`, which gives the number of books queued.
// `cleared`: b1's indexing failed and its job was cleared from the list,
// which a retry of the book's indexing queues again.
function backEnd(hits: SearchHit[], jobs: ActivityJob[], repair: (be: { hits: SearchHit[]; jobs: ActivityJob[] }) => number = () => 0) {
  const be = { hits, jobs, searches: 0, repairs: 0, cleared: false, retries: 0 };
  const call = async (cmd: Command, args?: Record<string, unknown>) => {
    if (cmd === 'search_text') {
      be.searches++;
      return be.hits;
    }
    if (cmd === 'list_activity_jobs') return be.jobs;
    if (cmd === 'complete_missing_full_text_indexes') {
      be.repairs++;
      return repair(be);
    }
    if (cmd === 'retry_book_import_job' && args?.bookUuid === 'b1' && args?.kind === 'book_index') {
      be.retries++;
      if (!be.cleared && !be.jobs.some((j) => j.raw_status === 'failed')) throw new Error('book index job is not retryable');
      be.cleared = false;
      be.jobs = [queued];
      return null;
    }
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
  // The pass queues b1, lost from the index with no job left.
  const queuesTheBook = (be: { jobs: ActivityJob[] }) => {
    be.jobs = [queued];
    return 1;
  };
  it.each([
    ['nothing found while the book is queued for indexing', [], [queued], undefined, 'pending', 0],
    ['nothing found while the book is being indexed', [], [running], undefined, 'pending', 0],
    ['nothing found while the book is still being imported', [], [job('Queued', 'queued', 'b1', 'book_ingest')], undefined, 'pending', 0],
    ['nothing found in an indexed book', [], [], undefined, 'indexed', 1],
    ['nothing found while only another book is indexed', [], [job('Processing', 'running', 'b2')], undefined, 'indexed', 1],
    ['nothing found in a book never indexed, with no job left', [], [], queuesTheBook, 'pending', 1],
    ['nothing found after the book failed to be indexed', [], [failed], undefined, 'failed', 1],
    ['nothing found after the index failed the book, queued again by the pass', [], [job('Queued', 'failed')], queuesTheBook, 'pending', 1],
    ['nothing found after a failed job that the pass finds done, the index whole', [], [failed], (be: { jobs: ActivityJob[] }) => ((be.jobs = []), 0), 'indexed', 1],
    ['hits found while the book is being indexed', [found], [running], undefined, 'indexed', 0],
  ] as const)('%s', async (_, hits, jobs, repair, index, repairs) => {
    const { be, marks } = backEnd([...hits], [...jobs], repair);
    const shown: SearchState[] = [];
    await new ReaderSearchRun(marks, (s) => shown.push(s)).run('whale');
    expect(await settled(shown)).toMatchObject({ query: 'whale', hits: hits.map((hit) => ({ hit })), index });
    expect(be.repairs).toBe(repairs);
  });

  it('searches again once the book is indexed, not while its indexing goes on', async () => {
    const { be, marks } = backEnd([], [queued]);
    const shown: SearchState[] = [];
    const searches = new ReaderSearchRun(marks, (s) => shown.push(s));
    await searches.run('whale');
    searches.onQueueChanged([running, job('Queued', 'queued', 'b2')]);
    expect(be.searches).toBe(1);
    be.hits = [found];
    be.jobs = [job('Queued', 'queued', 'b2')];
    searches.onQueueChanged(be.jobs);
    await expect.poll(() => shown.at(-1)?.hits?.length).toBe(1);
    expect(shown.at(-1)).toMatchObject({ query: 'whale', index: 'indexed' });
    expect(be.searches).toBe(2);
  });

  it('searches again at once when the book the pass queued is indexed before the list is read', async () => {
    const { be, marks } = backEnd([], [], (b) => {
      b.hits = [found];
      return 1;
    });
    const shown: SearchState[] = [];
    await new ReaderSearchRun(marks, (s) => shown.push(s)).run('whale');
    expect(await settled(shown)).toMatchObject({ hits: [{ hit: found }], index: 'indexed' });
    expect(be.searches).toBe(2);
  });

  it('asks for the pass, and for a retry of an indexing cleared from Activity, once in an opening', async () => {
    const { be, marks } = backEnd([], []);
    const searches = new ReaderSearchRun(marks, () => {});
    await searches.run('whale');
    await searches.run('harpoon');
    expect([be.searches, be.repairs, be.retries]).toEqual([2, 1, 1]);
  });

  it('queues again a book whose failed indexing was cleared from Activity before it was opened', async () => {
    const { be, marks } = backEnd([], []);
    be.cleared = true;
    const shown: SearchState[] = [];
    await new ReaderSearchRun(marks, (s) => shown.push(s)).run('whale');
    expect(await settled(shown)).toMatchObject({ hits: [], index: 'pending' });
    expect(be.jobs).toEqual([queued]);
  });

  it('queues again a book found failed whose job is then cleared from Activity, each time it is', async () => {
    const { be, marks } = backEnd([], [failed]);
    const shown: SearchState[] = [];
    const searches = new ReaderSearchRun(marks, (s) => shown.push(s));
    for (const round of [1, 2]) {
      be.jobs = [failed];
      await searches.run('whale');
      expect(shown.at(-1)?.index, `round ${round}`).toBe('failed');
      be.jobs = [];
      be.cleared = true;
      searches.onQueueChanged([]);
      await searches.run('whale');
      expect(shown.at(-1)?.index, `round ${round}`).toBe('pending');
    }
    expect(be.retries).toBe(2);
  });

  it('waits again for a book whose failed indexing is retried, and searches once it is done', async () => {
    const { be, marks } = backEnd([], [failed]);
    const shown: SearchState[] = [];
    const searches = new ReaderSearchRun(marks, (s) => shown.push(s));
    await searches.run('whale');
    expect(shown.at(-1)?.index).toBe('failed');
    searches.onQueueChanged([running]);
    expect(shown.at(-1)).toMatchObject({ index: 'pending', busy: false });
    be.hits = [found];
    be.jobs = [];
    searches.onQueueChanged([]);
    await expect.poll(() => shown.at(-1)?.hits?.length).toBe(1);
  });

  it('does not search again for a book found to hold nothing, or once another book is open', async () => {
    const { be, marks } = backEnd([], []);
    const searches = new ReaderSearchRun(marks, () => {});
    await searches.run('whale');
    searches.onQueueChanged([]);
    be.jobs = [queued];
    await searches.run('whale');
    searches.clear();
    searches.onQueueChanged([]);
    expect(be.searches).toBe(2);
  });
});
