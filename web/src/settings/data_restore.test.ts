import { describe, expect, it } from 'vitest';
import { setBridge, type Bridge } from '../ipc';
import { flush, useFakeTimersAndNoBridgeAfter } from '../ipc/controller_test_support';
import { RestoreController, restoreRefusalText, restoreSkippedLines } from './data_restore';

useFakeTimersAndNoBridgeAfter();

// A back end whose file picker answers `picked` and whose restore gives
// `reply` (thrown when it is a string).
function backEnd(picked: string | null, reply: unknown) {
  const calls: Array<[string, unknown]> = [];
  const bridge: Bridge = {
    async invoke(cmd, args) {
      calls.push([cmd, args]);
      if (cmd === 'plugin:dialog|open') return picked;
      if (cmd === 'restore_app_data') {
        if (reply && typeof reply === 'object' && 'code' in reply) throw reply;
        return reply;
      }
      throw `unexpected ${cmd}`;
    },
    listen: () => () => {},
  } as unknown as Bridge;
  setBridge(bridge);
  return calls;
}

describe('RestoreController', () => {
  it('restores only after the merge is confirmed, then shows the counts', async () => {
    const calls = backEnd('/tmp/a.zip', { restored_books: 3, restored_files: 5, warning_count: 1 });
    const c = new RestoreController();
    await c.pick();
    expect(c.state).toEqual({ phase: 'confirm', path: '/tmp/a.zip' });
    expect(calls.map(([cmd]) => cmd)).toEqual(['plugin:dialog|open']);
    const running = c.confirm();
    expect(c.state.phase).toBe('running');
    await running;
    await flush();
    expect(calls[1]).toEqual(['restore_app_data', { inputPath: '/tmp/a.zip' }]);
    expect(c.state).toEqual({ phase: 'done', counts: { restored_books: 3, restored_files: 5, warning_count: 1 } });
  });

  it('does nothing when the picker is closed or the merge is cancelled', async () => {
    const calls = backEnd(null, {});
    const c = new RestoreController();
    await c.pick();
    expect(c.state.phase).toBe('idle');
    backEnd('/tmp/a.zip', {});
    await c.pick();
    c.cancel();
    await c.confirm();
    expect(c.state.phase).toBe('idle');
    expect(calls.some(([cmd]) => cmd === 'restore_app_data')).toBe(false);
  });

  it.each([
    [{ code: 'cloud_sync_has_pending_work', message: 'cloud_sync_has_pending_work:4', count: '4' }, 'synchronisation is still working on 4 items. Wait for it to finish, or sync now'],
    [{ code: 'restore_archive_unsupported', message: 'unsupported Brindlequay export archive' }, 'Not restored: This file is not a library export of this program.'],
    [{ code: 'restore_archive_damaged', message: 'restore archive is damaged or incomplete: truncated_archive: archive end of central directory is missing' }, 'Not restored: This file is damaged or incomplete, or it is not a library export.'],
  ])('tells the refusal %s in words', async (refusal, words) => {
    backEnd('/tmp/a.zip', refusal);
    const c = new RestoreController();
    await c.pick();
    await c.confirm();
    const state = c.state;
    expect(state.phase).toBe('failed');
    expect(state.phase === 'failed' && state.message).toContain(words);
    expect(restoreRefusalText(refusal)).toContain(words);
  });

  it.each([
    ['file_damaged', 'Lost Book', '“Lost Book” was not restored: its file in the archive is damaged or incomplete.'],
    ['file_missing', 'Lost Book', '“Lost Book” was not restored: the archive holds no file for it.'],
    ['path_outside', '', '“bk-1” was not restored: its file was stored outside the library folder.'],
  ])('names a book left out for %s and why', (reason, title, line) => {
    const counts = {
      restored_books: 1,
      restored_files: 1,
      warning_count: 2,
      skipped_books: [{ book_uuid: 'bk-1', title, reason, detail: 'restore file sha256 mismatch' }],
      skipped_book_count: 3,
    };
    expect(restoreSkippedLines(counts)).toEqual([line, '2 more books were not restored.']);
  });

  it('says nothing of skipped books when the reply has none', () => {
    expect(restoreSkippedLines({ restored_books: 1, restored_files: 1, warning_count: 0 })).toEqual([]);
  });
});
