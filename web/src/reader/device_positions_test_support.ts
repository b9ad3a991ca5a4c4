// A reading position of another device, for the tests of the places other
// devices reached: book b1 on the laptop "Desk A", read and stored at one
// time, nowhere in the book yet, synced.
import type { DeviceReadingPosition } from './device_positions';

export const devicePosition = (patch: Partial<DeviceReadingPosition> = {}): DeviceReadingPosition => ({
  device_name_ordinal: null,
  book_uuid: 'b1',
  device_uuid: 'd-a',
  device_name: 'Desk A',
  device_kind: 'laptop',
  last_read_at: 1_700_000_000,
  last_cfi: null,
  last_href: null,
  last_chapter_label: null,
  last_percentage: null,
  updated_at: 1_700_000_000,
  deleted_at: null,
  sync_status: 'synced',
  last_synced_at: null,
  last_sync_error: null,
  ...patch,
});
