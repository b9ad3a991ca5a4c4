// @vitest-environment happy-dom
import { describe, expect, it } from 'vitest';
import { isNote, noteReferenceMissesNote } from './note_links';

const doc = new DOMParser().parseFromString(
  `<html xmlns="http://www.w3.org/1999/xhtml" xmlns:epub="http://www.idpf.org/2007/ops"><head><title id="title">T</title></head><body>
  <a id="ref" epub:type="noteref" href="#n1">1</a><a id="role" role="doc-noteref" href="#n1">1</a><a id="sup" href="#n1"><sup>1</sup></a>
  <h1 id="heading">Chapter</h1>
  <aside id="n1" epub:type="footnote"><p id="inside">Note.</p></aside>
  <div id="en" role="doc-endnote">End.</div><p id="rear" epub:type="rearnote">Rear.</p><p id="plain" epub:type="note">Note.</p>
  <section role="doc-endnotes"><ol><li id="listed">Listed.</li></ol></section><section epub:type="rearnotes"><p id="rearlisted">Rear.</p></section>
  </body></html>`,
  'application/xhtml+xml',
);
const el = (id: string) => doc.getElementById(id);

describe('noteReferenceMissesNote', () => {
  it.each([
    ['a noteref to a footnote', 'ref', 'n1', false],
    ['a noteref to an element inside a footnote', 'ref', 'inside', false],
    ['a noteref to an endnote by role', 'role', 'en', false],
    ['a noteref to a rearnote', 'ref', 'rear', false],
    ['a noteref to a note', 'ref', 'plain', false],
    ['a noteref to an item of a list of endnotes', 'ref', 'listed', false],
    ['a noteref into a section of rearnotes', 'ref', 'rearlisted', false],
    ['a noteref to the page title', 'ref', 'title', true],
    ['a doc-noteref to a heading', 'role', 'heading', true],
    ['a noteref to a fragment that is not there', 'ref', 'missing', true],
    ['an undeclared superscript link to a heading (judged elsewhere)', 'sup', 'heading', false],
  ])('%s', (_, link, target, expected) => {
    expect(noteReferenceMissesNote(el(link), el(target))).toBe(expected);
  });
});

// An FB2 book's notes: a later body, converted as a body of class
// "notesBodyType", holding a section per note; a link to a note is declared
// a noteref by its type "note".
describe('isNote, in a body of notes', () => {
  const parse = (body: string) => new DOMParser().parseFromString(`<html xmlns="http://www.w3.org/1999/xhtml"><head/>${body}</html>`, 'application/xhtml+xml');
  const fb2 = parse(`<body class="notesBodyType"><div class="title"><p id="heading">Notes</p></div><section class="section" id="n1"><p id="text">The note.</p></section></body>`);
  const named = parse(`<body name="notes"><section id="m1"><p>A note.</p></section></body>`);
  const main = parse(`<body><section class="section" id="c1"><p id="ch">Chapter text.</p></section></body>`);
  it.each([
    ['a note section of an FB2 notes body', fb2, 'n1', true],
    ['a paragraph of a note in it', fb2, 'text', true],
    ['a section of a body named notes', named, 'm1', true],
    ['a section of the book\'s text', main, 'c1', false],
    ['a paragraph of the book\'s text', main, 'ch', false],
  ])('%s: %s', (_, doc, id, expected) => {
    expect(isNote(doc.getElementById(id))).toBe(expected);
  });
  it('is none for the body of notes itself', () => {
    expect(isNote(fb2.body)).toBe(false);
  });
  it('takes a noteref to an FB2 note for a note', () => {
    const link = main.createElementNS('http://www.w3.org/1999/xhtml', 'a');
    link.setAttributeNS('http://www.idpf.org/2007/ops', 'epub:type', 'noteref');
    expect(noteReferenceMissesNote(link, fb2.getElementById('n1'))).toBe(false);
  });
});

// A page whose title and head the book marks as notes: only what its body
// shows can be a note.
describe('isNote, outside the rendered body', () => {
  const marked = new DOMParser().parseFromString(
    `<html xmlns="http://www.w3.org/1999/xhtml" xmlns:epub="http://www.idpf.org/2007/ops" epub:type="footnotes"><head epub:type="footnote"><title id="title" epub:type="footnote">The page title</title><meta id="meta" name="x" content="y"/></head><body>
    <svg xmlns="http://www.w3.org/2000/svg"><title id="svgtitle" epub:type="footnote">An image</title></svg>
    <aside id="n1" epub:type="footnote"><p id="inside">The note.</p></aside></body></html>`,
    'application/xhtml+xml',
  );
  const ref = marked.createElementNS('http://www.w3.org/1999/xhtml', 'a');
  ref.setAttributeNS('http://www.idpf.org/2007/ops', 'epub:type', 'noteref');
  it.each([
    ['the page title, marked a footnote', 'title', false],
    ['an element of a head marked a footnote', 'meta', false],
    ['a title within the body, marked a footnote', 'svgtitle', false],
    ['a footnote of the body', 'n1', true],
    ['a paragraph inside it', 'inside', true],
  ])('%s', (_, id, expected) => {
    expect(isNote(marked.getElementById(id))).toBe(expected);
    expect(noteReferenceMissesNote(ref, marked.getElementById(id))).toBe(!expected);
  });
});
