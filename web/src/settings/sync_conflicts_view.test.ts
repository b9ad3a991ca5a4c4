// @vitest-environment happy-dom
import { h, render } from 'preact';
import { afterEach, describe, expect, it } from 'vitest';
import { setBridge } from '../ipc';
import { scriptedBackEnd } from '../ipc/controller_test_support';
import type { OpenSyncConflict } from '../ipc';
import { SyncScheduler } from '../sync/scheduler';
import { SyncConflicts } from './sync_conflicts_view';

const settle = async () => {
  for (let i = 0; i < 5; i++) await new Promise((r) => setTimeout(r, 5));
};

function version(content: Partial<OpenSyncConflict['this_device']['content']>, current: boolean, device: string | null = null) {
  return {
    content: { deleted: false, title: null, text: null, name: null, color: null, style: null, ...content },
    changed_at: 1_700_000_000,
    device_uuid: device ? 'dev-b' : null,
    device_name: device,
    current,
  };
}

const kNote: OpenSyncConflict = {
  uuid: 'c-note',
  entity_type: 'note',
  entity_uuid: 'n1',
  policy: 'concurrent_change',
  label: 'Tide table',
  book_title: null,
  differing: ['text'],
  resolvable: true,
  this_device: version({ title: 'Tide table', text: 'high water at seven' }, false),
  other_device: version({ title: 'Tide table', text: 'high water at eight' }, true, 'Galley'),
  created_at: 1,
  updated_at: 2,
};
const kHighlight: OpenSyncConflict = {
  ...kNote,
  uuid: 'c-hl',
  entity_type: 'highlight',
  label: 'Low water',
  book_title: 'Sea Charts',
  differing: ['color', 'style'],
  this_device: version({ text: 'Low water', color: '#F6D768', style: 'highlight' }, true),
  other_device: { ...version({ text: 'Low water', color: '#8FD3FE', style: 'underline' }, false), device_name: null },
};
const kPosition: OpenSyncConflict = { ...kNote, uuid: 'c-pos', entity_type: 'reading_position', label: null, differing: [], resolvable: false, this_device: version({}, false), other_device: version({}, false) };

function idleScheduler() {
  return new SyncScheduler({ nextAction: () => new Promise(() => {}), runDue: () => new Promise(() => {}), online: () => true, now: () => Date.now() });
}

// The section over a back end whose open conflicts the test holds; settling
// one takes it off the list unless the reply says otherwise.
async function section(conflicts: OpenSyncConflict[], resolve: (args: { conflictUuid: string; keep: string }) => unknown = () => ({ written: true })) {
  let open = [...conflicts];
  const calls = scriptedBackEnd({
    list_cloud_sync_conflicts: async () => ({ conflicts: open }),
    resolve_cloud_sync_conflict: async (args: { conflictUuid: string; keep: string }) => {
      const reply = await resolve(args);
      open = open.filter((c) => c.uuid !== args.conflictUuid);
      return reply;
    },
  });
  const scheduler = idleScheduler();
  const host = document.createElement('div');
  document.body.appendChild(host);
  render(h(SyncConflicts, { scheduler }), host);
  await settle();
  return { host, calls, scheduler, setOpen: (next: OpenSyncConflict[]) => void (open = next) };
}

afterEach(() => {
  document.body.innerHTML = '';
  setBridge(null);
});

describe('the changes that could not be merged', () => {
  it('shows nothing without open conflicts, nor when the command is missing', async () => {
    const { host } = await section([]);
    expect(host.innerHTML).toBe('');
    setBridge(null);
    scriptedBackEnd({});
    const other = document.createElement('div');
    render(h(SyncConflicts, { scheduler: null }), other);
    await settle();
    expect(other.innerHTML).toBe('');
  });

  it('gives each conflict both versions side by side with labelled buttons', async () => {
    const { host } = await section([kNote, kHighlight, kPosition]);
    const heading = host.querySelector('#settings-sync-conflicts-heading');
    expect(heading?.textContent).toBe('3 changes could not be merged');
    expect(host.querySelector('#settings-sync-conflicts')?.getAttribute('aria-labelledby')).toBe('settings-sync-conflicts-heading');

    const note = host.querySelector('[data-conflict="c-note"]')!;
    expect(note.querySelector('.sync-conflict-title')?.textContent).toContain('Tide table');
    const [mine, theirs] = [...note.querySelectorAll('.sync-conflict-version')];
    expect(mine.querySelector('.sync-conflict-side')?.textContent).toBe('This computer');
    expect(mine.querySelector('[data-member="text"]')?.textContent).toBe('high water at seven');
    expect(theirs.querySelector('.sync-conflict-side')?.textContent).toBe('Galley · shown now');
    expect(theirs.querySelector('[data-member="text"]')?.textContent).toBe('high water at eight');
    // Only the member that differs is shown.
    expect(note.querySelector('[data-member="title"]')).toBeNull();
    // Each version is a group named by its side; each button says whose version of what it keeps.
    expect(document.getElementById(mine.getAttribute('aria-labelledby')!)?.textContent).toBe('This computer');
    expect(mine.querySelector('button')?.getAttribute('aria-label')).toBe('Keep this computer’s version of Note “Tide table”');
    expect(theirs.querySelector('button')?.getAttribute('aria-label')).toBe('Keep the version from Galley of Note “Tide table”');

    const highlight = host.querySelector('[data-conflict="c-hl"]')!;
    expect(highlight.textContent).toContain('in Sea Charts');
    expect(highlight.querySelector('[data-side="other_device"] .sync-conflict-side')?.textContent).toBe('Another device');
    expect([...highlight.querySelectorAll('[data-member="style"]')].map((e) => e.textContent)).toEqual(['Highlight', 'Underline']);
    expect(highlight.querySelector('[data-side="other_device"] [data-member="color"]')?.textContent).toBe('#8FD3FE');

    // A kind this page cannot write back has no buttons and says so.
    const position = host.querySelector('[data-conflict="c-pos"]')!;
    expect(position.querySelectorAll('button')).toHaveLength(0);
    expect(position.textContent).toContain('cannot be settled here yet');
  });

  it('settles the chosen version, moves the focus on, and says when all are merged', async () => {
    const { host, calls } = await section([kNote, kHighlight]);
    const keepMine = host.querySelector<HTMLButtonElement>('[data-conflict="c-note"] button[data-keep="this_device"]')!;
    keepMine.focus();
    keepMine.click();
    await settle();
    expect(calls.filter(([cmd]) => cmd === 'resolve_cloud_sync_conflict')).toEqual([['resolve_cloud_sync_conflict', { conflictUuid: 'c-note', keep: 'this_device' }]]);
    expect(host.querySelector('#settings-sync-conflicts-heading')?.textContent).toBe('1 change could not be merged');
    expect(document.activeElement).toBe(host.querySelector('[data-conflict="c-hl"] button[data-keep="this_device"]'));

    host.querySelector<HTMLButtonElement>('[data-conflict="c-hl"] button[data-keep="other_device"]')!.click();
    await settle();
    expect(host.querySelector('#settings-sync-conflicts')).toBeNull();
    const done = host.querySelector('#settings-sync-conflicts-done');
    expect(done?.getAttribute('role')).toBe('status');
    expect(document.activeElement).toBe(done);
  });

  it('shows a refused choice in its conflict and keeps the conflict', async () => {
    const { host } = await section([kNote], () => {
      throw { code: 'sync_conflict_record_missing', message: 'the record has been deleted on this computer' };
    });
    host.querySelector<HTMLButtonElement>('button[data-keep="other_device"]')!.click();
    await settle();
    const note = host.querySelector('[data-conflict="c-note"]');
    expect(note).not.toBeNull();
    expect(note?.querySelector('[role="alert"]')?.textContent).toBe('The record is no longer on this computer, or was deleted here since; that version cannot be brought back.');
  });

  it('reads the list again when a sync run ends', async () => {
    const { host, calls, scheduler, setOpen } = await section([]);
    expect(host.querySelector('#settings-sync-conflicts')).toBeNull();
    setOpen([kNote]);
    scheduler.ui.set({ running: true });
    scheduler.ui.set({ running: false });
    await settle();
    expect(calls.filter(([cmd]) => cmd === 'list_cloud_sync_conflicts')).toHaveLength(2);
    expect(host.querySelector('#settings-sync-conflicts-heading')?.textContent).toBe('1 change could not be merged');
  });
});
