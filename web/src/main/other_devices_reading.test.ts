// @vitest-environment happy-dom
import { h, render } from 'preact';
import { describe, expect, it, vi } from 'vitest';
import { setBridge, type Bridge, type BookRow } from '../ipc';
import type { RecentCloudReadingBook } from '../reader/device_positions';
import { devicePosition } from '../reader/device_positions_test_support';
import type { LibraryController } from './library_controller';
import { OtherDevicesReading } from './other_devices_reading';
import { SyncTransfers } from './sync_transfers';
import { SyncTransfersView } from './sync_transfers_view';
import { en } from '../i18n/en';

const settle = async () => {
  for (let i = 0; i < 5; i++) await new Promise((r) => setTimeout(r, 5));
};

function item(uuid: string, title: string, patch: Partial<RecentCloudReadingBook['position']>): RecentCloudReadingBook {
  return {
    book: { uuid, title, author: null } as unknown as BookRow,
    position: devicePosition({ book_uuid: uuid, device_kind: null, ...patch }),
  };
}

describe('the reading home books of other devices', () => {
  it('lists them with the device and opens each where that device left off', async () => {
    const asked: unknown[] = [];
    const bridge: Bridge = {
      async invoke(cmd, args) {
        if (cmd === 'get_recent_cloud_reading_books') {
          asked.push(args);
          return [item('b1', 'Placed', { last_cfi: 'epubcfi(/6/8!/4/2)', last_chapter_label: 'Chapter 3', last_percentage: 0.5 }), item('b2', 'Fraction only', { last_percentage: 0.2 })];
        }
        return null;
      },
      listen: () => () => {},
      emit() {},
    };
    setBridge(bridge);
    const openBook = vi.fn(async () => {});
    const host = document.createElement('div');
    render(h(OtherDevicesReading, { c: { openBook } as unknown as LibraryController, revision: 0 }), host);
    await settle();
    expect(asked).toEqual([{ excludedBookUuids: [] }]);
    const cards = host.querySelectorAll<HTMLElement>('.book-card');
    const lines = (card: HTMLElement) => [...card.querySelectorAll('.card-title, .card-author')].map((e) => e.textContent);
    expect([...cards].map(lines)).toEqual([
      ['Placed', 'Desk A', 'Chapter 3 · 50% read'],
      ['Fraction only', 'Desk A', '20% read'],
    ]);
    cards[0].querySelector<HTMLButtonElement>('button.cover')!.click();
    cards[1].querySelector<HTMLButtonElement>('button.cover')!.click();
    // A fraction cannot be an opening place: the reader offers it instead.
    expect(openBook.mock.calls).toEqual([
      ['b1', { target: 'epubcfi(/6/8!/4/2)' }],
      ['b2', undefined],
    ]);
    render(null, host);
    setBridge(null);
  });

  it('shows nothing when the command fails or lists nothing', async () => {
    setBridge({ invoke: async () => Promise.reject('database mutex was poisoned'), listen: () => () => {}, emit() {} });
    const host = document.createElement('div');
    render(h(OtherDevicesReading, { c: {} as LibraryController, revision: 0 }), host);
    await settle();
    expect(host.innerHTML).toBe('');
    render(null, host);
    setBridge(null);
  });
});

describe('the activity list of synchronisation transfers', () => {
  it('shows each round with its progress and the books under it', async () => {
    const transfers = new SyncTransfers(() => 0);
    const host = document.createElement('div');
    render(h(SyncTransfersView, { transfers }), host);
    expect(host.innerHTML).toBe('');
    transfers.apply({ kind: 'cloud_book_file_restore', book_uuid: 'b1', title: 'One', status: 'Success', detail: 'activity.cloud.book_synced' });
    transfers.apply({ kind: 'cloud_book_file_restore', book_uuid: 'b2', title: 'Two', status: 'Processing', detail: 'activity.cloud.syncing' });
    transfers.apply({ kind: 'cloud_book_file_restore', book_uuid: 'b3', title: 'Three', status: 'Failed', detail: 'remote request failed: 507', error: { code: 'storage_full', message: 'remote request failed: 507', http_status: 507 } });
    // A failure without its code is told by the general sentence, never by its text.
    transfers.apply({ kind: 'cloud_book_file_restore', book_uuid: 'b4', title: 'Four', status: 'Failed', detail: 'hash mismatch' });
    await settle();
    const round = host.querySelector('[data-kind="cloud_book_file_restore"]')!;
    // The count and the bar are of the books that came; the failed ones are
    // counted apart and shown under it.
    expect(round.querySelector('.sync-round-count')?.textContent).toBe('1 of 4');
    expect(round.querySelector('[role="progressbar"]')?.getAttribute('aria-valuenow')).toBe('25');
    expect(round.getAttribute('data-failed')).toBe('2');
    expect([...round.querySelectorAll('.sync-transfer')].map((e) => [e.getAttribute('data-status'), e.textContent])).toEqual([
      ['done', 'OneRestored'],
      ['running', 'TwoRestoring'],
      ['failed', `ThreeSync failed${en['error.quota']}`],
      ['failed', `FourSync failed${en['error.unexpected']}`],
    ]);
    render(null, host);
  });

  it.each([
    ['cloud_book_file_upload', 'Uploading books', 'Books uploaded', 'Waiting for the server to confirm'],
    ['cloud_book_metadata_upload', 'Uploading book details', 'Book details uploaded', 'Waiting for the server to confirm'],
  ])('says %s is going on only until its phase has ended', async (kind, going, ended, waiting) => {
    const transfers = new SyncTransfers(() => 0);
    const host = document.createElement('div');
    render(h(SyncTransfersView, { transfers }), host);
    const title = () => host.querySelector(`[data-kind="${kind}"] .job-title`)?.textContent;
    transfers.apply({ kind, book_uuid: '', title: '', status: 'Processing', detail: 'activity.cloud.uploading' });
    transfers.apply({ kind, book_uuid: 'b1', title: 'One', status: 'Processing', detail: 'activity.cloud.syncing' });
    await settle();
    expect(title()).toBe(going);
    // The phase ends with the book sent but not yet confirmed by the server.
    transfers.apply({ kind, book_uuid: '', title: '', status: 'Success', detail: 'activity.cloud.uploading', count: 1, total: 1 });
    await settle();
    expect(title()).toBe(ended);
    expect(host.querySelector('.sync-transfer')?.textContent).toBe(`One${waiting}`);
    expect(host.textContent).not.toMatch(/Uploading/);
    render(null, host);
  });

  // A full server refuses the book: the ended round says that it was not
  // uploaded, with an empty bar, not that it was.
  it('says a refused upload was not uploaded', async () => {
    const kind = 'cloud_book_file_upload';
    const transfers = new SyncTransfers(() => 0);
    const host = document.createElement('div');
    render(h(SyncTransfersView, { transfers }), host);
    transfers.apply({ kind, book_uuid: '', title: '', status: 'Processing', detail: 'activity.cloud.uploading' });
    transfers.apply({ kind, book_uuid: 'b1', title: 'Full', status: 'Processing', detail: 'activity.cloud.syncing' });
    transfers.apply({ kind, book_uuid: '', title: '', status: 'Failed', detail: 'activity.cloud.upload_failed', count: 1, total: 1 });
    await settle();
    const round = host.querySelector(`[data-kind="${kind}"]`)!;
    expect(round.querySelector('.job-title')?.textContent).toBe(en['activity.sync.uploads_failed']);
    expect(round.querySelector('.sync-round-count')?.textContent).toBe('1 of 1');
    expect(round.querySelector('[role="progressbar"]')?.getAttribute('aria-valuenow')).toBe('0');
    expect(host.textContent).not.toMatch(new RegExp(en['activity.sync.uploads_done']));
    render(null, host);
  });
});
