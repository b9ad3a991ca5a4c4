import { describe, expect, it } from 'vitest';
import { authorName } from './author_name';

describe('authorName', () => {
  it.each([
    ['Live Systems Project <debian-live@lists.debian.org>', 'Live Systems Project'],
    ['Ann Reed (ann@example.org), Bo Lind <MAILTO:bo@example.org>', 'Ann Reed, Bo Lind'],
    ['Live Systems Project debian-live@lists.debian.org', 'Live Systems Project'],
    ['Ann Reed ann@example.org, Bo Lind', 'Ann Reed, Bo Lind'],
    ['Ann Reed at example.org', 'Ann Reed at example.org'],
    ['debian-live@lists.debian.org', 'debian-live@lists.debian.org'],
    ['<debian-live@lists.debian.org>', '<debian-live@lists.debian.org>'],
    ['Ann Reed <editor>', 'Ann Reed <editor>'],
    ['Mark Twain', 'Mark Twain'],
  ])('%s', (given, shown) => {
    expect(authorName(given)).toBe(shown);
  });
});
