// @vitest-environment happy-dom
import { describe, expect, it } from 'vitest';
import { carriesScripts, replaceStoppedSection, ScriptsRecord, type ScriptsKeeper } from './stopped_scripts';

// The shell's side: the record kept as each change comes, the one of the
// page stopped taken once by its book.
function shell() {
  let running: unknown = null;
  let stopped: unknown = null;
  const keeper: ScriptsKeeper = {
    keep: (record) => void (running = JSON.parse(JSON.stringify(record))),
    takeStopped: async (book) => {
      const kept = stopped as { book?: string } | null;
      stopped = null;
      return kept?.book === book ? kept : null;
    },
  };
  return { keeper, stop: () => ((stopped = running), (running = null)), answer: (a: unknown) => (stopped = a) };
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
  ])('takes %s as stopped', async (_, steps, stopped) => {
    const { keeper, stop } = shell();
    steps(new ScriptsRecord(keeper, 'book.epub'));
    stop();
    // The page is loaded again: a new record asks for what the shell kept.
    const again = new ScriptsRecord(keeper, 'book.epub');
    expect(await again.takeStopped()).toBe(stopped);
    expect(await again.takeStopped()).toBeNull();
  });
  it("takes nothing of another book's, nor without a keeper", async () => {
    const { keeper, stop } = shell();
    new ScriptsRecord(keeper, 'a.epub').loading(3);
    stop();
    expect(await new ScriptsRecord(keeper, 'b.epub').takeStopped()).toBeNull();
    expect(await new ScriptsRecord(null, 'a.epub').takeStopped()).toBeNull();
  });
  it('keeps a record of sections not known to carry scripts', async () => {
    const { keeper, answer } = shell();
    answer({ book: 'a.epub', loading: null, shown: 4 });
    expect(await new ScriptsRecord(keeper, 'a.epub').takeStopped()).toBe(4);
  });
  it('reads a damaged answer, or none, as nothing', async () => {
    const { keeper, answer } = shell();
    answer({ book: 'a.epub', loading: -1, shown: 'x' });
    expect(await new ScriptsRecord(keeper, 'a.epub').takeStopped()).toBeNull();
    const failing: ScriptsKeeper = { keep: () => {}, takeStopped: () => Promise.reject(new Error('gone')) };
    expect(await new ScriptsRecord(failing, 'a.epub').takeStopped()).toBeNull();
  });
  it.each([
    ['the first section, held as it is laid out after it loaded', (r: ScriptsRecord) => (r.loading(0), r.loaded(0, false)), 0],
    ['none once a page of the section loaded is shown', (r: ScriptsRecord) => (r.loading(0), r.loaded(0, false), r.shown(0)), undefined],
    ['the section laid out ahead of the one shown', (r: ScriptsRecord) => (r.loading(0), r.loaded(0, false), r.shown(0), r.loading(1), r.loaded(1, false)), 1],
    ['a section still loading while a page of another is shown', (r: ScriptsRecord) => (r.loading(0), r.loaded(0, false), r.shown(0), r.loading(1), r.shown(0)), 1],
  ])('names as preparing %s', (_, steps, preparing) => {
    let kept: { preparing?: number } | null = null;
    steps(new ScriptsRecord({ keep: (record) => void (kept = JSON.parse(JSON.stringify(record))), takeStopped: async () => null }, 'book.epub'));
    expect(kept!.preparing).toBe(preparing);
  });
  it('sends a record only when it changes', () => {
    const sent: unknown[] = [];
    const record = new ScriptsRecord({ keep: (r) => void sent.push(r), takeStopped: async () => null }, 'book.epub');
    record.loading(0);
    record.loaded(0, false);
    record.shown(0);
    const once = sent.length;
    for (let i = 0; i < 5; i++) record.shown(0);
    expect(sent.length).toBe(once);
    record.shown(1);
    expect(sent.length).toBe(once + 1);
  });
  it("keeps nothing in the surface origin's storage, which the book shares", () => {
    localStorage.clear();
    const { keeper } = shell();
    const record = new ScriptsRecord(keeper, 'a.epub');
    record.loading(2);
    record.loaded(2, true);
    expect(localStorage.length).toBe(0);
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
