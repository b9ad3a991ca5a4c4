import { describe, expect, it } from 'vitest';
import { setBridge } from '../ipc';
import { useFakeTimersAndNoBridgeAfter } from '../ipc/controller_test_support';
import { exportOptions, prepareShareImage, saveExport, summariseFailures } from './export_actions';

useFakeTimersAndNoBridgeAfter();

function recordingBridge(replies: Record<string, unknown>) {
  const calls: [string, unknown][] = [];
  setBridge({
    invoke: async (cmd, args) => {
      calls.push([cmd, args]);
      return replies[cmd] ?? null;
    },
    listen: () => () => {},
    emit: () => {},
  });
  return calls;
}

describe('exportOptions', () => {
  it('carries the choice, the labels and the UTC offset the back end reads', () => {
    const options = exportOptions(
      { bookUuid: 'b1', order: 'reading', groupByBook: false, includeTime: true, includeLocation: false },
      { getTimezoneOffset: () => -480 } as Date,
    );
    expect(options).toMatchObject({ book_uuid: 'b1', order: 'reading', group_by_book: false, include_time: true, utc_offset_seconds: 28800 });
    expect(Object.keys(options.labels as object).sort()).toEqual(['ai', 'highlight', 'incomplete', 'note', 'title', 'unassociated', 'unlocated']);
  });
});

describe('saving', () => {
  it('saves the document where the user chose, and nothing when the dialog was cancelled', async () => {
    const prepared = { markdown: '# T\n', preview: '', preview_html: '', count: 1, book_count: 0, filename: 'T-2026-03-05.md' };
    let calls = recordingBridge({ 'plugin:dialog|save': '/home/u/T.md' });
    expect(await saveExport(prepared)).toBe(true);
    expect(calls[0]).toEqual(['plugin:dialog|save', expect.objectContaining({ defaultPath: 'T-2026-03-05.md' })]);
    expect(calls[1]).toEqual(['save_thoughts_export', { path: '/home/u/T.md', markdown: '# T\n' }]);
    calls = recordingBridge({ 'plugin:dialog|save': null });
    expect(await saveExport(prepared)).toBe(false);
    expect(calls.map(([cmd]) => cmd)).toEqual(['plugin:dialog|save']);
  });

  it('asks for a share card with the labels of the card', async () => {
    const calls = recordingBridge({ prepare_thought_image_share: { filename: 'x.png', encoded: '', width: 1080, height: 10, omitted: false } });
    await prepareShareImage('highlight', 'h1');
    expect(calls[0][1]).toMatchObject({ request: { kind: 'highlight', uuid: 'h1' } });
  });
});

describe('summariseFailures', () => {
  it('counts each reason, most frequent first', () => {
    expect(
      summariseFailures([
        { kind: 'highlight', uuid: 'a', reason: 'not_found' },
        { kind: 'note', uuid: 'b', reason: 'ambiguous' },
        { kind: 'highlight', uuid: 'c', reason: 'not_found' },
      ]),
    ).toEqual([
      { reason: 'not_found', count: 2 },
      { reason: 'ambiguous', count: 1 },
    ]);
  });
});
