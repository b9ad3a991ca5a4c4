import { describe, expect, it } from 'vitest';
import type { SurfaceMessage } from '../surface/protocol';
import { isCurrentMessage } from './surface_messages';

const relocate = (openId: number): SurfaceMessage => ({
  type: 'relocate',
  openId,
  location: { cfi: 'epubcfi(/6/4!/4/2)', fraction: 0.5, chapter: null, sectionIndex: 1, sectionMinutesLeft: null, moved: true },
});

describe('isCurrentMessage', () => {
  it.each([
    ['a relocation of the book being opened', relocate(2), 2, true],
    ['a late relocation of the book shown before', relocate(1), 2, false],
    ['a paint of the book shown before', { type: 'painted', at: 10, openId: 1 } as SurfaceMessage, 2, false],
    ['a range the book shown before still reads', { type: 'range', id: 3, offset: 0, length: 4, openId: 1 } as SurfaceMessage, 2, false],
    ['a key pressed while the next book opens', { type: 'key', key: 'b', shift: false, ctrl: true, alt: false, openId: 1 } as SurfaceMessage, 2, true],
    ['activity before any book', { type: 'activity', openId: 0 } as SurfaceMessage, 1, true],
  ])('%s', (_what, message, openId, taken) => {
    expect(isCurrentMessage(message, openId)).toBe(taken);
  });
});
