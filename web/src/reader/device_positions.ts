// Where the user's other devices are in a book: the records the position
// commands reply (ipc/reply_types.ts), whether the reader offers another
// device's place when a book opens, and how the reader gets there.
import { t } from '../i18n';
import type { BookReadingPositions, DeviceReadingPosition } from '../ipc';

export type { BookReadingPositions, DeviceReadingPosition, RecentCloudReadingBook } from '../ipc';

// How the reader reaches a position: the CFI, else the resource, else the
// fraction of the book; null when the position holds no place.
export type PositionTarget = { kind: 'target'; target: string } | { kind: 'fraction'; fraction: number };

const present = (text: string | null | undefined): text is string => typeof text === 'string' && text.trim() !== '';

export function positionTarget(position: DeviceReadingPosition): PositionTarget | null {
  if (present(position.last_cfi)) return { kind: 'target', target: position.last_cfi };
  if (present(position.last_href)) return { kind: 'target', target: position.last_href };
  const f = position.last_percentage;
  if (typeof f === 'number' && Number.isFinite(f)) return { kind: 'fraction', fraction: Math.min(1, Math.max(0, f)) };
  return null;
}

// The place the reader would offer, or null: the recommended other device
// when it has a place and that place is not where this book opens anyway.
export function offeredPosition(positions: BookReadingPositions | null | undefined, opensAt: { cfi: string | null; fraction: number | null }): DeviceReadingPosition | null {
  const recommended = positions?.recommended_other_device ?? null;
  if (!recommended) return null;
  const target = positionTarget(recommended);
  if (!target) return null;
  if (target.kind === 'target' && present(opensAt.cfi) && target.target === opensAt.cfi) return null;
  if (target.kind === 'fraction' && opensAt.fraction !== null && Math.abs(target.fraction - opensAt.fraction) < 0.0005) return null;
  return recommended;
}

// The device as the user named it; devices sharing a name get their number.
export function deviceLabel(position: DeviceReadingPosition): string {
  const name = present(position.device_name) ? position.device_name.trim() : t('device.unnamed');
  return position.device_name_ordinal != null ? `${name} (${position.device_name_ordinal})` : name;
}

// "Chapter 3 · 42%", or what of it the position holds.
export function placeLabel(position: DeviceReadingPosition): string {
  const parts: string[] = [];
  if (present(position.last_chapter_label)) parts.push(position.last_chapter_label.trim());
  const f = position.last_percentage;
  if (typeof f === 'number' && Number.isFinite(f)) parts.push(t('reader.percent', { percent: Math.round(Math.min(1, Math.max(0, f)) * 100) }));
  return parts.join(' · ');
}
