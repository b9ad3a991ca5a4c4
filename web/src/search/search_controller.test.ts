import { describe, expect, it, vi } from 'vitest';
import { setBridge, type Bridge } from '../ipc';
import { flush, useFakeTimersAndNoBridgeAfter } from '../ipc/controller_test_support';
import { kSearchBusyDelayMs, kSearchPauseMs, LatestGate, SearchController } from './search_controller';
import type { SearchHit } from '../ipc';
import { en } from '../i18n/en';

const hitFor = (query: string): SearchHit => ({
  book_uuid: 'b1',
  book_title: 'A Book',
  note_uuid: null,
  source_kind: 'book_text',
  section_index: 0,
  chunk_index: 0,
  href: 'ch1.xhtml',
  chapter_title: 'One',
  snippet: `about <mark>${query}</mark>`,
  marked_terms: [query],
  expanded_context: '',
  locator_json: '{}',
  source_snapshot: null,
  score: 1.5,
});

// A fake `search_text` whose replies the test releases one by one, in any order.
function fakeBackEnd() {
  const calls: Array<{ query: string; scope: unknown }> = [];
  const pending: Array<{ query: string; resolve: (v: unknown) => void; reject: (e: unknown) => void }> = [];
  let notify: ((message: { event: string; payload: unknown }) => void) | null = null;
  const bridge: Bridge = {
    invoke(cmd, args) {
      if (cmd !== 'search_text') return Promise.reject({ code: 'command_not_found', message: `Command ${cmd} not found` });
      const a = args as { query: string; scope: unknown };
      calls.push({ query: a.query, scope: a.scope });
      return new Promise((resolve, reject) => pending.push({ query: a.query, resolve, reject }));
    },
    listen: (_event, handler) => ((notify = handler), () => (notify = null)),
    emit() {},
  };
  setBridge(bridge);
  const take = (query: string) => {
    const i = pending.findIndex((p) => p.query === query);
    if (i < 0) throw new Error(`no pending search for ${query}`);
    return pending.splice(i, 1)[0];
  };
  return {
    calls,
    reply: async (query: string, hits: SearchHit[] = [hitFor(query)]) => (take(query).resolve(hits), await flush()),
    fail: async (query: string, error: string) => (take(query).reject(error), await flush()),
    notice: (changes: unknown) => notify?.({ event: 'brindlequay:core-domain-changes', payload: { changes } }),
  };
}

useFakeTimersAndNoBridgeAfter();

describe('LatestGate', () => {
  it('accepts only the latest ticket', () => {
    const gate = new LatestGate();
    const a = gate.next();
    const b = gate.next();
    expect([gate.isLatest(a), gate.isLatest(b)]).toEqual([false, true]);
    gate.cancel();
    expect(gate.isLatest(b)).toBe(false);
  });
});

describe('SearchController', () => {
  it('sends the trimmed query once typing pauses, with the scope of the filter', async () => {
    const be = fakeBackEnd();
    const s = new SearchController();
    s.setQuery('w');
    s.setQuery('wh');
    s.setQuery(' whale ');
    vi.advanceTimersByTime(kSearchPauseMs - 1);
    expect(be.calls).toEqual([]);
    vi.advanceTimersByTime(1);
    expect(be.calls).toEqual([{ query: 'whale', scope: null }]);
    await be.reply('whale');
    expect(s.state.get()).toMatchObject({ status: 'done', shownQuery: 'whale', pending: false });
    expect(s.state.get().hits).toHaveLength(1);
    expect(s.isCurrent()).toBe(true);

    s.setFilter('notes');
    expect(be.calls[1]).toEqual({ query: 'whale', scope: { sourceKinds: ['note_excerpt', 'note_content'] } });
    expect(s.isCurrent()).toBe(false);
    await be.reply('whale', []);
    expect(s.state.get()).toMatchObject({ status: 'done', shownFilter: 'notes', hits: [] });
    s.setFilter('books');
    expect(be.calls[2].scope).toEqual({ sourceKinds: ['book_text'] });
  });

  it('shows only the reply to the latest query, whatever order replies come in', async () => {
    const be = fakeBackEnd();
    const s = new SearchController();
    s.setQuery('old');
    void s.submit();
    s.setQuery('new');
    void s.submit();
    await be.reply('new');
    await be.reply('old');
    expect(s.state.get().shownQuery).toBe('new');
    expect(s.state.get().hits[0].snippet).toContain('new');
    // A stale failure does not replace the shown reply either.
    s.setQuery('third');
    void s.submit();
    s.setQuery('fourth');
    void s.submit();
    await be.reply('fourth');
    await be.fail('third', 'index unavailable');
    expect(s.state.get()).toMatchObject({ status: 'done', shownQuery: 'fourth', error: null });
  });

  it('clears at once for a blank query and drops the reply still on its way', async () => {
    const be = fakeBackEnd();
    const s = new SearchController();
    s.setQuery('tide');
    void s.submit();
    s.setQuery('   ');
    vi.advanceTimersByTime(kSearchPauseMs);
    await be.reply('tide');
    expect(be.calls).toHaveLength(1);
    expect(s.state.get()).toMatchObject({ status: 'idle', hits: [], pending: false, busy: false });
  });

  it('says it is busy only after the delay, and reports errors and a missing command', async () => {
    const be = fakeBackEnd();
    const s = new SearchController();
    s.setQuery('slow');
    void s.submit();
    vi.advanceTimersByTime(kSearchBusyDelayMs - 1);
    expect(s.state.get()).toMatchObject({ pending: true, busy: false });
    vi.advanceTimersByTime(1);
    expect(s.state.get().busy).toBe(true);
    await be.fail('slow', 'poisoned lock: another task failed inside');
    expect(s.state.get()).toMatchObject({ status: 'error', error: en['error.unexpected'], busy: false, hits: [] });

    s.setQuery('quick');
    void s.submit();
    await be.reply('quick');
    vi.advanceTimersByTime(kSearchBusyDelayMs);
    expect(s.state.get().busy).toBe(false);

    setBridge({ invoke: () => Promise.reject({ code: 'command_not_found', message: 'Command search_text not found' }), listen: () => () => {}, emit() {} });
    await s.submit();
    expect(s.state.get().status).toBe('unavailable');
  });

  it('re-runs the shown search when indexed books or notes change', async () => {
    const be = fakeBackEnd();
    const s = new SearchController();
    const stop = s.start();
    be.notice({ search_index_book_uuids: ['b1'] });
    expect(be.calls).toHaveLength(0); // nothing shown yet
    s.setQuery('moss');
    void s.submit();
    await be.reply('moss');
    be.notice({ reading_position_book_uuids: ['b1'], search_index_book_uuids: [] });
    expect(be.calls).toHaveLength(1);
    be.notice({ notes: [{ entity_uuid: 'n1', owner_book_uuids: ['b1'] }] });
    expect(be.calls).toHaveLength(2);
    stop();
  });
});
