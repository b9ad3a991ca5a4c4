import { describe, expect, it } from 'vitest';
import { setBridge, type Bridge } from '../ipc';
import { useFakeTimersAndNoBridgeAfter } from '../ipc/controller_test_support';
import { BatchThemeController, uniformValue, type BatchView } from './batch_theme';
import { en } from '../i18n/en';

const view = (over: Partial<BatchView> = {}): BatchView => ({
  sessionId: 's1',
  bookCount: 3,
  followsGlobal: true,
  entries: { theme_mode: { state: 'uniform', value: 'system' }, 'typography.font_scale': { state: 'mixed' } },
  overrideEntryIds: [],
  changedCount: 0,
  skippedCount: 0,
  hasChanges: false,
  displayTheme: { themeMode: 'system', typography: { fontScale: 100, font: { kind: 'classic' } } },
  ...over,
});

function backEnd(fail: string | null = null) {
  const calls: Array<[string, Record<string, unknown>]> = [];
  const bridge: Bridge = {
    async invoke(cmd, args) {
      const a = (args ?? {}) as Record<string, unknown>;
      calls.push([cmd, a]);
      if (fail && cmd === 'apply_batch_reader_theme') throw fail;
      if (cmd === 'close_batch_reader_theme') return null;
      if (cmd === 'apply_batch_reader_theme') {
        const op = JSON.parse(a.operationJson as string);
        return JSON.stringify(view(op.kind === 'save' ? { changedCount: 3 } : { hasChanges: true, changedCount: 3 }));
      }
      return JSON.stringify(view());
    },
    listen: () => () => {},
    emit() {},
  };
  setBridge(bridge);
  return calls;
}

useFakeTimersAndNoBridgeAfter();

describe('a batch theme session', () => {
  it('opens over the selection, edits, saves and closes', async () => {
    const calls = backEnd();
    const b = new BatchThemeController();
    expect(await b.open(['b2', 'b1'])).toBe(true);
    expect(JSON.parse(calls[0][1].collectionJson as string)).toEqual({ kind: 'selection', bookUuids: ['b2', 'b1'] });
    await b.apply({ kind: 'setEntry', entryId: 'theme_mode', value: 'dark' });
    expect(calls.at(-1)).toEqual(['apply_batch_reader_theme', { sessionId: 's1', operationJson: '{"kind":"setEntry","entryId":"theme_mode","value":"dark"}' }]);
    expect(b.ui.get().view?.hasChanges).toBe(true);
    await b.apply({ kind: 'save' });
    expect(b.ui.get().saved).toBe(3);
    await b.close();
    expect(calls.at(-1)).toEqual(['close_batch_reader_theme', { sessionId: 's1' }]);
    expect(b.ui.get().view).toBeNull();
  });

  it('keeps the session and shows the error of a refused operation', async () => {
    backEnd({ code: 'batch_theme_stale', message: 'global theme changed while editing; reopen batch theme' });
    const b = new BatchThemeController();
    await b.open(['b1']);
    expect(await b.apply({ kind: 'save' })).toBeNull();
    expect(b.ui.get().error).toBe(en['error.batch_theme_stale']);
    expect(b.ui.get().view?.sessionId).toBe('s1');
  });

  it('reads an entry only when the books agree on it', () => {
    expect(uniformValue(view(), 'theme_mode')).toBe('system');
    expect(uniformValue(view(), 'typography.font_scale')).toBeUndefined();
    expect(uniformValue(view(), 'typography.font')).toBeUndefined();
  });
});
