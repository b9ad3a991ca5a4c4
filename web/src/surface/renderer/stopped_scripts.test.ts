// @vitest-environment happy-dom
import { describe, expect, it } from 'vitest';
import { replaceStoppedSection, ScriptsRecord } from './stopped_scripts';

function memory(): Pick<Storage, 'getItem' | 'setItem' | 'removeItem'> {
  const m = new Map<string, string>();
  return { getItem: (k) => m.get(k) ?? null, setItem: (k, v) => void m.set(k, v), removeItem: (k) => void m.delete(k) };
}

describe('ScriptsRecord', () => {
  it.each([
    ['a section that never finished loading', (r: ScriptsRecord) => (r.shown(1), r.loading(2)), 2],
    ['the section shown once every load ended', (r: ScriptsRecord) => (r.loading(1), r.loaded(1), r.shown(1), r.loading(2), r.loaded(2)), 1],
    ['nothing when nothing ran', () => {}, null],
  ])('takes %s as stopped', (_, steps, stopped) => {
    const storage = memory();
    steps(new ScriptsRecord(storage, 'book.epub'));
    // The page is loaded again: a new record reads what the old one kept.
    const again = new ScriptsRecord(storage, 'book.epub');
    expect(again.takeStopped()).toBe(stopped);
    expect(again.takeStopped()).toBeNull();
  });
  it("takes nothing of another book's", () => {
    const storage = memory();
    new ScriptsRecord(storage, 'a.epub').loading(3);
    expect(new ScriptsRecord(storage, 'b.epub').takeStopped()).toBeNull();
  });
  it('reads damaged storage as nothing', () => {
    const storage = memory();
    storage.setItem('bq.scripts.running.v1', '{"book":"a.epub","loading":-1,"shown":"x"}');
    expect(new ScriptsRecord(storage, 'a.epub').takeStopped()).toBeNull();
    storage.setItem('bq.scripts.running.v1', '{not json');
    expect(new ScriptsRecord(storage, 'a.epub').takeStopped()).toBeNull();
  });
});

describe('replaceStoppedSection', () => {
  it('shows the notice in the section and leaves the others', () => {
    const book = { sections: [{ load: () => 'blob:a' }, { load: () => 'blob:b', unload: () => {} }] };
    replaceStoppedSection(book, 1, 'Stopped <here>');
    expect(book.sections[0].load()).toBe('blob:a');
    const url = book.sections[1].load() as string;
    expect(url).toMatch(/^blob:/);
    expect(book.sections[1].load()).toBe(url);
    book.sections[1].unload?.();
  });
});
