import { describe, expect, it } from 'vitest';
import { defaultCover, kDefaultCoverKey } from './default_cover';

describe('the default cover settings', () => {
  const defaults = { mode: 'system', show_text: true, show_author: true, show_publisher: false, images: [] };
  it.each([
    ['absent', undefined, defaults],
    ['unreadable', '{', defaults],
    ['not an object', '[1]', defaults],
    ['an unknown mode', '{"mode":"photo"}', defaults],
    [
      'custom with pictures, other members kept',
      '{"version":1,"mode":"custom","title_alignment":"left","show_author":false,"images":[{"sha256":"ab","size_bytes":3}]}',
      { ...defaults, version: 1, mode: 'custom', title_alignment: 'left', show_author: false, images: [{ sha256: 'ab', size_bytes: 3 }] },
    ],
    ['flags that are not booleans', '{"show_text":"no","show_publisher":1}', defaults],
  ])('read when %s', (_, stored, expected) => {
    expect(defaultCover(stored === undefined ? {} : { [kDefaultCoverKey]: stored })).toEqual(expected);
  });
});
