import { describe, expect, it } from 'vitest';
import { setBridge, type Bridge } from '../ipc';
import { flush, useFakeTimersAndNoBridgeAfter } from '../ipc/controller_test_support';
import { LibraryController } from '../main/library_controller';
import { OrganiseController } from './organise_controller';
import { applyRequest, initialTicks, organiseDiff, promptLength } from './organise_diff';
import type { LibraryOrganizeChangePreview, LibraryOrganizePreview, LibraryOrganizeProgress } from './organise_records';
import { en } from '../i18n/en';

const travel = { folder_uuid: 'f-travel', name: 'Travel' };

// One change of every kind, in an order unlike the grouping order; the
// update carries a key the front end does not know, which must travel back.
const changes: LibraryOrganizeChangePreview[] = [
  { kind: 'delete_book', book_uuid: 'b3', title: 'Spam', author: 'Nobody', folder: travel },
  { kind: 'move_book_to_folder', book_uuid: 'b1', title: 'Dune', from_folder: null, to_folder: { folder_uuid: '', name: 'Sci-Fi' } },
  { kind: 'create_folder', name: 'Sci-Fi' },
  {
    kind: 'update_book_metadata',
    book_uuid: 'b2',
    before: { title: 'dune messiah', author: 'F. Herbert', publisher: 'Ace', description: null },
    after: { title: 'Dune Messiah', author: 'F. Herbert', publisher: null, description: null },
    metadata_patch: { publisher: null, title: 'Dune Messiah' },
    changed_fields: ['title', 'publisher'],
    extra_key: 'kept',
  } as LibraryOrganizeChangePreview,
  { kind: 'rename_folder', folder_uuid: 'f-travel', before_name: 'Travel', after_name: 'Journeys' },
  { kind: 'add_book_tag', book_uuid: 'b1', title: 'Dune', tag: 'classic' },
  { kind: 'remove_book_tag', book_uuid: 'b2', title: 'Dune Messiah', tag: 'unread' },
  { kind: 'rename_book_tag', before_name: 'scifi', after_name: 'Science fiction', book_count: 4 },
  { kind: 'rename_author', before_name: 'F. Herbert', after_name: 'Frank Herbert', book_count: 2 },
  { kind: 'delete_folder', folder_uuid: 'f-old', name: 'Old', book_count: 0 },
  { kind: 'move_book_to_folder', book_uuid: 'b4', title: 'Atlas', from_folder: travel, to_folder: null },
];

describe('the organisation diff', () => {
  it('groups the changes by kind, keeps the deletions apart and ticks all but them', () => {
    const diff = organiseDiff(changes);
    expect(diff.groups.map((g) => [g.kind, g.items.map((i) => i.index)])).toEqual([
      ['update_book_metadata', [3]],
      ['create_folder', [2]],
      ['rename_folder', [4]],
      ['move_book_to_folder', [1, 10]],
      ['add_book_tag', [5]],
      ['remove_book_tag', [6]],
      ['rename_book_tag', [7]],
      ['rename_author', [8]],
    ]);
    expect(diff.deletions.map((g) => [g.kind, g.items.map((i) => i.index)])).toEqual([
      ['delete_book', [0]],
      ['delete_folder', [9]],
    ]);
    expect(diff.deletions.flatMap((g) => g.items).every((i) => i.deletion)).toBe(true);
    expect(initialTicks(changes)).toEqual([false, true, true, true, true, true, true, true, true, false, true]);
  });

  it.each([
    [1, 'Dune', [{ field: 'folder', before: null, after: 'Sci-Fi' }], null],
    [10, 'Atlas', [{ field: 'folder', before: 'Travel', after: null }], null],
    [2, 'Sci-Fi', [{ field: 'folder', before: null, after: 'Sci-Fi' }], null],
    [4, 'Travel', [{ field: 'folder', before: 'Travel', after: 'Journeys' }], null],
    [
      3,
      'dune messiah',
      [
        { field: 'title', before: 'dune messiah', after: 'Dune Messiah' },
        { field: 'publisher', before: 'Ace', after: null },
      ],
      null,
    ],
    [5, 'Dune', [{ field: 'tag', before: null, after: 'classic' }], null],
    [6, 'Dune Messiah', [{ field: 'tag', before: 'unread', after: null }], null],
    [7, 'scifi', [{ field: 'tag', before: 'scifi', after: 'Science fiction' }], 4],
    [8, 'F. Herbert', [{ field: 'author', before: 'F. Herbert', after: 'Frank Herbert' }], 2],
    [
      0,
      'Spam',
      [
        { field: 'author', before: 'Nobody', after: null },
        { field: 'folder', before: 'Travel', after: null },
      ],
      null,
    ],
    [9, 'Old', [], 0],
  ])('change %i shows %s with its before and after', (index, subject, lines, bookCount) => {
    const item = [...organiseDiff(changes).groups, ...organiseDiff(changes).deletions].flatMap((g) => g.items).find((i) => i.index === index);
    expect(item).toMatchObject({ subject, lines, bookCount });
  });

  it('sends only the ticked changes, in the preview order and exactly as the preview gave them', () => {
    const ticks = initialTicks(changes);
    const request = applyRequest(changes, ticks);
    expect(request.changes.map((c) => c.kind)).not.toContain('delete_book');
    expect(request.changes).toEqual(changes.filter((c) => c.kind !== 'delete_book' && c.kind !== 'delete_folder'));
    expect((request.changes.find((c) => c.kind === 'update_book_metadata') as { extra_key?: string }).extra_key).toBe('kept');
    expect(Object.keys(request)).toEqual(['changes']);
    ticks[0] = true;
    ticks[3] = false;
    expect(applyRequest(changes, ticks).changes.map((c) => c.kind)[0]).toBe('delete_book');
    expect(applyRequest(changes, ticks).changes.some((c) => c.kind === 'update_book_metadata')).toBe(false);
    // Ticks shorter than the list leave the rest out.
    expect(applyRequest(changes, [true]).changes).toEqual([changes[0]]);
  });

  it('counts the trimmed request in characters, not UTF-16 units', () => {
    expect(promptLength('   ')).toBe(0);
    expect(promptLength('  sort  ')).toBe(4);
    expect(promptLength('书'.repeat(2000))).toBe(2000);
    expect(promptLength('😀'.repeat(3))).toBe(3);
  });
});

const progress = (run_id: string | null, message_key: string, over: Partial<LibraryOrganizeProgress> = {}): LibraryOrganizeProgress => ({
  run_id,
  status: 'running',
  message_key,
  tool_name: null,
  detail: null,
  attempt: null,
  ...over,
});

// A back end that holds the preview reply until the test releases it, and
// hands the progress listener to the test.
function organiseBackEnd(applyReply: (request: unknown) => unknown) {
  const calls: Array<[string, Record<string, unknown>]> = [];
  let send: ((payload: unknown) => void) | null = null;
  let release: ((preview: LibraryOrganizePreview) => void) | null = null;
  let refuse: ((error: unknown) => void) | null = null;
  const bridge: Bridge = {
    invoke(cmd, args) {
      const a = (args ?? {}) as Record<string, unknown>;
      calls.push([cmd, a]);
      if (cmd === 'preview_library_organization')
        return new Promise((resolve, reject) => {
          release = resolve;
          refuse = reject;
        });
      if (cmd === 'apply_library_organization') return Promise.resolve().then(() => applyReply(a.request));
      return Promise.reject({ code: 'command_not_found', message: `Command ${cmd} not found` });
    },
    listen(event, handler) {
      expect(event).toBe('library_organize_progress');
      send = (payload) => handler({ event, payload });
      return () => {
        send = null;
      };
    },
    emit() {},
  };
  setBridge(bridge);
  return {
    calls,
    send: (payload: unknown) => send?.(payload),
    listening: () => send !== null,
    release: (p: LibraryOrganizePreview) => release?.(p),
    refuse: (e: unknown) => refuse?.(e),
  };
}

const previewOf = (prompt: string, events: LibraryOrganizeProgress[]): LibraryOrganizePreview => ({
  prompt,
  changes,
  updates: [],
  skipped_count: 0,
  inspected_book_count: 3,
  total_book_count: 4,
  has_more_items: false,
  progress_events: events,
});

useFakeTimersAndNoBridgeAfter();

describe('an organisation run', () => {
  it('shows the events of its own run only, then the preview with the deletions unticked', async () => {
    const be = organiseBackEnd(() => ({ applied_count: 9, skipped_count: 0, failed_count: 0 }));
    const o = new OrganiseController(() => 'run-1');
    o.open();
    o.setPrompt('  sort my books  ');
    const running = o.run();
    expect(be.calls[0]).toEqual(['preview_library_organization', { request: { prompt: '  sort my books  ', run_id: 'run-1' } }]);
    be.send(progress('run-1', 'library.organize.progress.analyzing'));
    be.send(progress('run-0', 'library.organize.progress.finalizing'));
    be.send(progress(null, 'library.organize.progress.checking_books'));
    be.send(progress('run-1', 'library.organize.progress.checking_books', { tool_name: 'library.list_books', detail: '40 offset 0' }));
    expect(o.ui.get().progress.map((e) => e.message_key)).toEqual(['library.organize.progress.analyzing', 'library.organize.progress.checking_books']);
    expect(o.ui.get().running).toBe(true);
    const events = [progress('run-1', 'library.organize.progress.analyzing'), progress('run-1', 'library.organize.progress.finalizing', { status: 'completed' })];
    be.release(previewOf('sort my books', events));
    await running;
    expect(be.listening()).toBe(false);
    expect(o.ui.get()).toMatchObject({ running: false, progress: events, error: null });
    expect(o.ui.get().ticked).toEqual(initialTicks(changes));

    await o.apply();
    const sent = be.calls.filter(([cmd]) => cmd === 'apply_library_organization');
    expect(sent).toHaveLength(1);
    expect(sent[0][1]).toEqual({ request: { changes: changes.filter((c) => c.kind !== 'delete_book' && c.kind !== 'delete_folder') } });
    expect(o.ui.get().result).toEqual({ applied_count: 9, skipped_count: 0, failed_count: 0 });
  });

  it('ends with the error of a failed run and changes nothing', async () => {
    const be = organiseBackEnd(() => null);
    const o = new OrganiseController(() => 'run-2');
    o.open();
    o.setPrompt('tidy up');
    const running = o.run();
    be.send(progress('run-2', 'library.organize.progress.analyzing'));
    be.refuse({ code: 'model_key_rejected', message: 'llm request failed: 401 invalid api key', http_status: '401' });
    await running;
    expect(o.ui.get()).toMatchObject({ running: false, preview: null, error: en['error.model_key'] });
    await o.apply();
    expect(be.calls.map(([cmd]) => cmd)).toEqual(['preview_library_organization']);
  });

  it('refuses an empty or too long request and does not apply with nothing ticked', async () => {
    const be = organiseBackEnd(() => null);
    const o = new OrganiseController(() => 'run-3');
    o.open();
    for (const prompt of ['   ', 'x'.repeat(2001)]) {
      o.setPrompt(prompt);
      await o.run();
    }
    expect(be.calls).toEqual([]);
    o.setPrompt('书'.repeat(2000));
    const running = o.run();
    be.release({ ...previewOf('x', []), changes: [changes[0]] });
    await running;
    expect(o.ui.get().ticked).toEqual([false]);
    await o.apply();
    expect(be.calls.map(([cmd]) => cmd)).toEqual(['preview_library_organization']);
  });

  it('shows a refused apply and keeps the preview, so the request can run again', async () => {
    const stale = en['error.organize_preview_stale'];
    const be = organiseBackEnd(() => Promise.reject({ code: 'organize_preview_stale', message: 'library organize preview is stale for book folder b1' }));
    let n = 0;
    const o = new OrganiseController(() => `run-${++n}`);
    o.open();
    o.setPrompt('move Dune');
    const first = o.run();
    be.release(previewOf('move Dune', []));
    await first;
    await o.apply();
    expect(o.ui.get()).toMatchObject({ applying: false, applyError: stale, result: null });
    expect(o.ui.get().preview).not.toBeNull();
    const again = o.run();
    expect(o.ui.get()).toMatchObject({ applyError: null, preview: null, running: true });
    expect(be.calls.at(-1)).toEqual(['preview_library_organization', { request: { prompt: 'move Dune', run_id: 'run-2' } }]);
    be.release(previewOf('move Dune', []));
    await again;
    expect(o.ui.get().preview?.changes).toHaveLength(changes.length);
  });

  it('says a model that never proposed changes was asked twice, and how to go on', async () => {
    const be = organiseBackEnd(() => null);
    const o = new OrganiseController(() => 'run-5');
    o.open();
    o.setPrompt('tidy');
    const running = o.run();
    be.refuse({ code: 'organize_model_skipped_tools', message: 'the model answered twice without the tool call asked for: AI response did not contain a JSON object', fields: {} });
    await running;
    expect(o.ui.get()).toMatchObject({ running: false, preview: null, error: en['error.organize_model_skipped_tools'] });
  });

  it('drops the reply of a run that was closed', async () => {
    const be = organiseBackEnd(() => null);
    const o = new OrganiseController(() => 'run-4');
    o.open();
    o.setPrompt('tidy');
    const running = o.run();
    o.close();
    expect(be.listening()).toBe(false);
    be.release(previewOf('tidy', []));
    await running;
    expect(o.ui.get()).toMatchObject({ open: false, preview: null, running: false });
    o.open();
    expect(o.ui.get()).toMatchObject({ open: true, prompt: 'tidy', preview: null });
  });
});

describe('the library after an apply', () => {
  it('follows a renamed folder and leaves a deleted one for the shelf', async () => {
    let folders = [{ folder: { uuid: 'f1', name: 'Travel' }, book_count: 1, preview_books: [] }];
    const calls: string[] = [];
    let send: ((payload: unknown) => void) | null = null;
    setBridge({
      async invoke(cmd) {
        calls.push(cmd);
        if (cmd === 'get_book_folder_summaries') return folders;
        if (cmd === 'get_book_tag_names' || cmd === 'list_activity_jobs') return [];
        return { items: [], next_cursor: null, has_more: false };
      },
      listen(event, handler) {
        if (event === 'brindlequay:core-domain-changes') send = (payload) => handler({ event, payload });
        return () => {};
      },
      emit() {},
    });
    const c = new LibraryController();
    c.start();
    await flush();
    c.setView({ scope: { kind: 'folder', uuid: 'f1', name: 'Travel' } });
    folders = [{ folder: { uuid: 'f1', name: 'Journeys' }, book_count: 1, preview_books: [] }];
    send!({ changes: { library_book_uuids: [], library_structure_changed: true } });
    await flush();
    expect(c.ui.get().view.scope).toEqual({ kind: 'folder', uuid: 'f1', name: 'Journeys' });
    folders = [];
    send!({ changes: { library_book_uuids: [], library_structure_changed: true } });
    await flush();
    expect(c.ui.get().view.scope).toEqual({ kind: 'all' });
    expect(c.ui.get().folders).toEqual([]);
  });
});
