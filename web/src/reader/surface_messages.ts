// Which of the surface's messages the reader page acts on. A message about
// the pages of a book is taken only from the latest opening: one sent for
// the book shown before (a late relocation, its paint, a selection, a range
// it still reads) would otherwise be taken for the new book's. Keys and
// activity are the reader's own, whatever book is shown.
import type { SurfaceMessage } from '../surface/protocol';

const kAnyOpening = new Set<SurfaceMessage['type']>(['key', 'activity']);

export function isCurrentMessage(message: SurfaceMessage, openId: number): boolean {
  return message.openId === openId || kAnyOpening.has(message.type);
}
