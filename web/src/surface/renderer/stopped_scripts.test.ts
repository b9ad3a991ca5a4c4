// @vitest-environment happy-dom
import { describe, expect, it } from 'vitest';
import { carriesScripts, replaceStoppedSection, ScriptsRecord } from './stopped_scripts';

function memory(): Pick<Storage, 'getItem' | 'setItem' | 'removeItem'> {
  const m = new Map<string, string>();
  return { getItem: (k) => m.get(k) ?? null, setItem: (k, v) => void m.set(k, v), removeItem: (k) => void m.delete(k) };
}

describe('ScriptsRecord', () => {
  it.each([
    ['a section that never finished loading', (r: ScriptsRecord) => (r.shown(1), r.loading(2)), 2],
    ['the section shown once every load ended', (r: ScriptsRecord) => (r.loading(1), r.loaded(1, false), r.shown(1), r.loading(2), r.loaded(2, false)), 1],
    ['the shown section with scripts before one laid out ahead', (r: ScriptsRecord) => (r.loaded(1, true), r.shown(1), r.loaded(2, true)), 1],
    ['the section laid out ahead with scripts when the one shown has none', (r: ScriptsRecord) => (r.loaded(1, false), r.shown(1), r.loaded(2, true)), 2],
    ['the last section loaded with scripts', (r: ScriptsRecord) => (r.loaded(2, true), r.loaded(5, true), r.loaded(3, false), r.shown(3)), 5],
    ['a section loaded again counted as the latest', (r: ScriptsRecord) => (r.loaded(2, true), r.loaded(5, true), r.loaded(2, true), r.shown(0)), 2],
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
  it('keeps a record written before sections were known to carry scripts', () => {
    const storage = memory();
    storage.setItem('bq.scripts.running.v1', '{"book":"a.epub","loading":null,"shown":4}');
    expect(new ScriptsRecord(storage, 'a.epub').takeStopped()).toBe(4);
  });
  it('reads damaged storage as nothing', () => {
    const storage = memory();
    storage.setItem('bq.scripts.running.v1', '{"book":"a.epub","loading":-1,"shown":"x"}');
    expect(new ScriptsRecord(storage, 'a.epub').takeStopped()).toBeNull();
    storage.setItem('bq.scripts.running.v1', '{not json');
    expect(new ScriptsRecord(storage, 'a.epub').takeStopped()).toBeNull();
  });
});

describe('carriesScripts', () => {
  it.each([
    ['<p>Text</p>', false],
    ['<p>Text</p><script>1</script>', true],
    ['<iframe></iframe>', true],
    ['<p onclick="go()">Tap</p>', true],
    ['<svg xmlns="http://www.w3.org/2000/svg"><script>1</script></svg>', true],
    ['<p class="one">Only a name that starts so</p>', false],
    ['<a href=" JavaScript:go()">Go</a>', true],
    ['<a href="javascript-notes.html">Notes</a>', false],
  ])('%s: %s', (body, carries) => {
    const doc = new DOMParser().parseFromString(`<html xmlns="http://www.w3.org/1999/xhtml"><body>${body}</body></html>`, 'application/xhtml+xml');
    expect(carriesScripts(doc)).toBe(carries);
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
