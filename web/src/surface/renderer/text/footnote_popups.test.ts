// @vitest-environment happy-dom
import { describe, expect, it } from 'vitest';
import { FootnoteHandler, looksLikeNoteLink, noteElement, notePage } from './footnote_popups';

const parse = (body: string) =>
  new DOMParser().parseFromString(
    `<html xmlns="http://www.w3.org/1999/xhtml" xmlns:epub="http://www.idpf.org/2007/ops" lang="en"><head><title>T</title><style>aside { display: none }</style></head><body class="chapter">${body}</body></html>`,
    'application/xhtml+xml',
  );

const doc = parse(`
  <p>Text<a id="declared" epub:type="noteref" href="#n1">note</a><a id="role" role="doc-noteref" href="c2.xhtml#e1">see</a>
  <a id="sup" href="#n1"><sup>12</sup></a><sup><a id="insup" href="#n1">†</a></sup><a id="bracketed" href="#n1">[3]</a>
  <a id="chapter" href="c2.xhtml#top">Chapter 2</a><a id="number" href="c2.xhtml#n1">7</a><a id="nofragment" href="c2.xhtml">[1]</a>
  <a id="long" href="c2.xhtml#n1"><sup>see the note</sup></a><a id="words" href="#n1">see the note</a><a id="toheading" href="#heading">see below</a></p>
  <h2 id="heading">Notes</h2>
  <aside id="n1" epub:type="footnote"><p id="inner">The tide <em id="deep">tables</em>.</p></aside>
  <section epub:type="endnotes"><ol start="4"><li id="e4">Fourth.</li><li id="e5"><span id="e5mark">5</span> Fifth.</li></ol></section>
  <p class="note"><a id="old" href="#back">1</a> An old-style note in a paragraph.</p>
  <dl><dt id="term">*</dt><dd>Its definition.</dd><dd>And another.</dd></dl>
  <dl id="word-note" class="footnote"><dt>[<a href="#back">←1</a>]</dt><dd><p>A note of a Word document.</p></dd></dl>
  <dl id="glossary">${'<dt>Term</dt><dd>A definition of the glossary, long enough.</dd>'.repeat(80)}</dl>
  <p id="passage">${'A long passage of the book. '.repeat(200)}<a id="inpassage"></a></p>`);
const el = (id: string) => doc.getElementById(id)!;

describe('looksLikeNoteLink', () => {
  it.each([
    ['a declared noteref, whatever its text', 'declared', true, true],
    ['a declared doc-noteref, guessing off', 'role', false, true],
    ['a raised number', 'sup', true, true],
    ['a symbol in a raised element', 'insup', true, true],
    ['a number in brackets', 'bracketed', true, true],
    ['a chapter link', 'chapter', true, false],
    ['a bare number on the line, to another page', 'number', true, false],
    ['a marker to no fragment', 'nofragment', true, false],
    ['raised words to another page', 'long', true, false],
    ['words to a note of its page', 'words', true, true],
    ['words to a heading of its page', 'toheading', true, false],
    ['words to a note of its page, guessing off', 'words', false, false],
    ['a raised number, guessing off', 'sup', false, false],
  ])('%s', (_name, id, guess, expected) => {
    const a = el(id);
    expect(looksLikeNoteLink(a, a.getAttribute('href')!, guess)).toBe(expected);
  });
});

describe('noteElement', () => {
  it.each([
    ['the aside of a footnote', 'n1', 'n1'],
    ['a paragraph inside a footnote', 'inner', 'n1'],
    ['an emphasis deep in a footnote', 'deep', 'n1'],
    ['an item of a list of endnotes', 'e4', 'e4'],
    ['a marker inside an item', 'e5mark', 'e5'],
    ['an anchor in a note paragraph (its paragraph, of no id)', 'old', 'p'],
    ['a term', 'term', 'term'],
    ['a list of one note, its number and its text, as calibre writes the notes of a Word document', 'word-note', 'word-note'],
  ])('%s', (_name, id, expected) => {
    const note = noteElement(el(id));
    expect(note?.getAttribute('id') ?? note?.localName ?? null).toBe(expected);
  });
  it.each([
    ['a heading', 'heading'],
    ['an anchor in a long passage', 'inpassage'],
    ['a long list of terms', 'glossary'],
  ])('is none for %s', (_name, id) => {
    expect(noteElement(el(id))).toBeNull();
  });
});

describe('notePage', () => {
  it('holds the note alone, shown, with the section head and body attributes', () => {
    const page = notePage(doc, el('n1'));
    expect(page).not.toBe(doc);
    expect(page.documentElement.getAttribute('lang')).toBe('en');
    expect(page.body.getAttribute('class')).toBe('chapter');
    expect(page.body.children).toHaveLength(1);
    expect(page.body.firstElementChild?.getAttribute('id')).toBe('n1');
    expect(page.body.textContent?.trim()).toBe('The tide tables.');
    expect(page.head.querySelector('title')?.textContent).toBe('T');
    expect(Array.from(page.querySelectorAll('style'), (s) => s.textContent).join('\n')).toMatch(/\[data-bq-note\] \{ display: block !important/);
    // The section itself is untouched.
    expect(doc.getElementById('heading')).not.toBeNull();
  });
  it('keeps an item in its list with its number, and a term with its definitions', () => {
    const item = notePage(doc, el('e5')).body;
    expect(item.firstElementChild?.localName).toBe('ol');
    expect(item.firstElementChild?.getAttribute('start')).toBe('5');
    expect(item.textContent?.trim()).toBe('5 Fifth.');
    const term = notePage(doc, el('term')).body;
    expect(Array.from(term.firstElementChild!.children, (c) => c.localName)).toEqual(['dt', 'dd', 'dd']);
  });
});

describe('the way back from a note in its pop-up', () => {
  // The note's text in its pop-up page.
  const popup = (note: string) => {
    const d = parse(note);
    return notePage(d, d.getElementById('n')!).body.textContent?.trim();
  };
  it.each([
    ['pandoc\'s arrow marked doc-backlink', '<ol><li id="n"><p>Derived by completing the square.<a href="#r" class="footnote-back" role="doc-backlink">↩︎</a></p></li></ol>', 'Derived by completing the square.'],
    ['pandoc\'s arrow in an EPUB 2 book, marked by its class', '<ol><li id="n"><p>A note.<a href="#r" class="footnote-back">↩</a></p></li></ol>', 'A note.'],
    ['an arrow typed backlink', '<aside id="n" epub:type="footnote"><p>A note. <a href="#r" epub:type="backlink" role="doc-backlink">↩</a></p></aside>', 'A note.'],
    ['a way back that is the note\'s number', '<aside id="n" epub:type="footnote"><p><a href="#r" role="doc-backlink">12</a> A note.</p></aside>', '12 A note.'],
    ['a plain link in the note', '<aside id="n" epub:type="footnote"><p>See <a href="#r">↑</a>.</p></aside>', 'See ↑.'],
  ])('%s', (_, note, text) => {
    expect(popup(note)).toBe(text);
  });
});

describe('FootnoteHandler.showMarkedNote', () => {
  // A plain link (no marker, not declared) to another page whose target the
  // book marks a note by its type or by the body of notes it is in.
  const notes = new DOMParser().parseFromString(
    `<html xmlns="http://www.w3.org/1999/xhtml" xmlns:epub="http://www.idpf.org/2007/ops"><head/><body>
    <p id="plain">A passage.</p><aside id="typed" epub:type="endnote"><p>An endnote.</p></aside></body></html>`,
    'application/xhtml+xml',
  );
  const fb2 = new DOMParser().parseFromString(
    `<html xmlns="http://www.w3.org/1999/xhtml"><head/><body class="notesBodyType"><section class="section" id="n1"><p>A note.</p></section></body></html>`,
    'application/xhtml+xml',
  );
  const book = {
    sections: [
      { id: 'c2', load: () => 'blob:c2', createDocument: () => notes },
      { id: 'notes', load: () => 'blob:notes', createDocument: () => fb2 },
    ],
    resolveHref: (href: string) => {
      const [path, id] = href.split('#');
      return { index: path === 'notes' ? 1 : 0, anchor: (d: Document) => d.getElementById(id) };
    },
  };
  it.each([
    ['a passage', 'c2.xhtml#plain'],
    ['no fragment', 'c2.xhtml'],
    ['a missing fragment', 'c2.xhtml#gone'],
  ])('shows nothing for a link to %s', async (_, href) => {
    const handler = new FootnoteHandler();
    const shown: string[] = [];
    handler.addEventListener('before-render', () => shown.push('before-render'));
    await expect(handler.showMarkedNote(book, href)).resolves.toBe(false);
    expect(shown).toEqual([]);
  });
  it.each([
    ['an element typed a note', 'c2.xhtml#typed'],
    ['a section of a body of notes', 'notes#n1'],
  ])('takes a link to %s for a note', async (_, href) => {
    const handler = new FootnoteHandler();
    // The pop-up's page is loaded as the reader shows it; here it cannot be,
    // which fails after the note was found.
    await expect(handler.showMarkedNote(book, href)).rejects.toThrow();
  });
  it('shows nothing with guessing off', async () => {
    const handler = new FootnoteHandler();
    handler.detectFootnotes = false;
    await expect(handler.showMarkedNote(book, 'c2.xhtml#typed')).resolves.toBe(false);
  });
});

describe('FootnoteHandler.handle', () => {
  const book = {
    sections: [{ id: 'c1', load: () => 'blob:c1', createDocument: () => doc }],
    resolveHref: (href: string) => ({ index: 0, anchor: (d: Document) => d.getElementById(href.split('#')[1]) }),
  };
  const linkEvent = (id: string) => new CustomEvent('link', { cancelable: true, detail: { a: el(id), href: el(id).getAttribute('href') } });

  it('leaves a link that is no note to the view', () => {
    const event = linkEvent('chapter');
    expect(new FootnoteHandler().handle(book, event)).toBeUndefined();
    expect(event.defaultPrevented).toBe(false);
  });
  it('takes a note link and fails, showing nothing, when its target is no note', async () => {
    const handler = new FootnoteHandler();
    const shown: string[] = [];
    handler.addEventListener('before-render', () => shown.push('before-render'));
    const event = new CustomEvent('link', { cancelable: true, detail: { a: el('declared'), href: 'c1.xhtml#heading' } });
    const handled = handler.handle(book, event);
    expect(event.defaultPrevented).toBe(true);
    await expect(handled).rejects.toThrow(/no note/);
    expect(shown).toEqual([]);
  });
  // A page whose title (or head) the book marks a footnote: the reader goes
  // to the page, it shows no pop-up of the title's text.
  const marked = new DOMParser().parseFromString(
    `<html xmlns="http://www.w3.org/1999/xhtml" xmlns:epub="http://www.idpf.org/2007/ops"><head epub:type="footnotes"><title id="title" epub:type="footnote">The page title</title></head><body><p id="text">Text.</p><aside id="n1" epub:type="footnote"><p>The note.</p></aside></body></html>`,
    'application/xhtml+xml',
  );
  const markedBook = {
    sections: [{ id: 'c3', load: () => 'blob:c3', createDocument: () => marked }],
    resolveHref: (href: string) => ({ index: 0, anchor: (d: Document) => d.getElementById(href.split('#')[1]) }),
  };
  it.each([
    ['a declared noteref', 'declared'],
    ['a raised marker', 'sup'],
  ])('fails, showing nothing, for %s to a title marked a footnote', async (_, id) => {
    const handler = new FootnoteHandler();
    const shown: string[] = [];
    handler.addEventListener('before-render', () => shown.push('before-render'));
    const handled = handler.handle(markedBook, new CustomEvent('link', { cancelable: true, detail: { a: el(id), href: 'c3.xhtml#title' } }));
    await expect(handled).rejects.toThrow(/no note/);
    await expect(handler.showMarkedNote(markedBook, 'c3.xhtml#title')).resolves.toBe(false);
    expect(shown).toEqual([]);
    expect(noteElement(marked.getElementById('title')!)).toBeNull();
  });
});
