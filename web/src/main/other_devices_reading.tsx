// The reading home's books read last on the user's other devices, each
// opened where that device left off.
import { useEffect, useState } from 'preact/hooks';
import { t } from '../i18n';
import { invoke, kJobProgressEvent, listen } from '../ipc';
import { deviceLabel, placeLabel, positionTarget, type RecentCloudReadingBook } from '../reader/device_positions';
import { Cover } from './cover';
import type { LibraryController } from './library_controller';

// Runs whose end may have brought other devices' positions.
const kPositionBearingKinds = new Set(['cloud_structured_sync', 'cloud_sync_scan']);

function open(c: LibraryController, item: RecentCloudReadingBook): void {
  const target = positionTarget(item.position);
  // A place given only as a fraction is offered by the reader once the book
  // is open, as the recommended device's.
  void c.openBook(item.book.uuid, target?.kind === 'target' ? { target: target.target } : undefined);
}

export function OtherDevicesReading({ c, revision }: { c: LibraryController; revision: number }) {
  const [items, setItems] = useState<RecentCloudReadingBook[]>([]);
  const [runs, setRuns] = useState(0);
  useEffect(
    () =>
      listen(kJobProgressEvent, (p) => {
        if (p && kPositionBearingKinds.has(p.kind) && p.status === 'Success' && !p.book_uuid) setRuns((n) => n + 1);
      }),
    [],
  );
  useEffect(() => {
    let live = true;
    invoke('get_recent_cloud_reading_books', { excludedBookUuids: [] }).then(
      (list) => live && setItems(Array.isArray(list) ? list : []),
      () => live && setItems([]),
    );
    return () => {
      live = false;
    };
  }, [revision, runs]);
  if (items.length === 0) return null;
  return (
    <section class="home-other-devices" id="home-other-devices" aria-labelledby="home-other-devices-title">
      <h2 id="home-other-devices-title" class="home-section-title">
        {t('reading.other_devices')}
      </h2>
      <div class="recent-row">
        {items.map((item) => {
          const device = deviceLabel(item.position);
          const place = placeLabel(item.position);
          return (
            <div class="book-card" key={item.book.uuid} data-book={item.book.uuid} title={t('reading.other_device_continue', { device })}>
              <Cover book={item.book} onClick={() => open(c, item)} label={t('reading.other_device_continue', { device })} />
              <div class="card-title">{item.book.title}</div>
              <div class="card-author">{device}</div>
              {place && <div class="card-author">{place}</div>}
            </div>
          );
        })}
      </div>
    </section>
  );
}
