// @vitest-environment happy-dom
import { describe, expect, it } from 'vitest';
import { announce, prepareAnnouncements } from './announce';

describe('announcements', () => {
  it('go through one polite live region, each as a new node so that news said twice is said twice', () => {
    prepareAnnouncements();
    announce('Bookmark added');
    const region = document.getElementById('bq-announcer')!;
    expect(region.getAttribute('aria-live')).toBe('polite');
    expect(region.getAttribute('role')).toBe('status');
    const first = region.firstElementChild;
    expect(region.textContent).toBe('Bookmark added');
    announce('Bookmark added');
    expect(region.firstElementChild).not.toBe(first);
    expect(region.children).toHaveLength(1);
    announce('');
    expect(region.textContent).toBe('Bookmark added');
    expect(document.querySelectorAll('#bq-announcer')).toHaveLength(1);
  });
});
