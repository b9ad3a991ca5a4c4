// @vitest-environment happy-dom
import { describe, expect, it } from 'vitest';
import { FootnoteLinkRepair, RECOVERED_NOTE_ATTRIBUTE, repairedNoteElements, summarizeFootnoteAnchors, type SpineSection } from './footnote_repair';

const parse = (body: string) => new DOMParser().parseFromString(`<html><body>${body}</body></html>`, 'text/html');
const ref = (n: number | string, text = `[${n}]`) => `<sup><a id="noteBack_${n}">${text}</a></sup>`;
const note = (n: number, more = ' The note.') => `<p><a id="note_${n}">[${n}]</a>${more}</p>`;
const refs = (...ns: number[]) => `<p>Text${ns.map((n) => ref(n)).join(' and ')}.</p>`;
const notes = (...ns: number[]) => `<div>${ns.map((n) => note(n)).join('')}</div>`;

function spineOf(bodies: Record<string, string>, change: Partial<SpineSection> = {}) {
  const loads: string[] = [];
  const spine = Object.keys(bodies).map((href) => ({ href, size: 1000, scripted: false, ...change }));
  const repair = new FootnoteLinkRepair(spine, async (href) => (loads.push(href), parse(bodies[href])));
  return { repair, loads, spine };
}

describe('summarizeFootnoteAnchors', () => {
  it('lists the reference and note numbers in document order', () => {
    expect(summarizeFootnoteAnchors(parse(refs(1, 2) + notes(1, 2)))).toEqual({ references: ['1', '2'], notes: ['1', '2'] });
  });

  it.each([
    ['an anchor that has an address', '<p>x<sup><a id="noteBack_1" href="#x">[1]</a></sup></p>' + notes(1, 2)],
    ['an id that occurs twice', refs(1, 2) + notes(1, 2) + '<span id="note_1"></span>'],
    ['a text without brackets', `<p>x${ref(1, '1')}${ref(2)}</p>` + notes(1, 2)],
    ['the number 0', `<p>x${ref(0)}</p>`],
    ['a number of five digits', `<p>x${ref(10000)}</p>`],
    ['a leading zero', `<p>x${ref('01', '[01]')}</p>`],
    ['a reference outside a superscript', '<p>x<a id="noteBack_1">[1]</a></p>'],
    ['an image before the note anchor', '<div><p><img src="x.png"/><a id="note_1">[1]</a> n</p></div>'],
    ['notes under two parents', `<div>${note(1)}</div><div>${note(2)}</div>`],
    ['a note with nothing after its number', `<div>${note(1, '')}</div>`],
  ])('is empty for %s', (_, body) => {
    expect(summarizeFootnoteAnchors(parse(body))).toEqual({ references: [], notes: [] });
  });

  it('takes a reference in an element of class super', () => {
    expect(summarizeFootnoteAnchors(parse('<p><span class="super"><a id="noteBack_4">[4]</a></span></p>')).references).toEqual(['4']);
  });
});

describe('FootnoteLinkRepair', () => {
  it('links references and notes of the same section both ways', async () => {
    const { repair, loads } = spineOf({ 'Text/ch 1.xhtml': '' });
    const doc = parse(refs(1, 2) + notes(1, 2));
    await repair.repair(doc, 'Text/ch 1.xhtml');
    expect(doc.getElementById('noteBack_2')!.getAttribute('href')).toBe('/Text/ch%201.xhtml#note_2');
    expect(doc.getElementById('note_1')!.getAttribute('href')).toBe('/Text/ch%201.xhtml#noteBack_1');
    expect(doc.getElementById('note_1')!.hasAttribute(RECOVERED_NOTE_ATTRIBUTE)).toBe(true);
    expect(loads).toEqual([]);
  });

  it('links references into the next section, and that section back', async () => {
    const { repair, loads } = spineOf({ 'a.xhtml': refs(1, 2, 3), 'b.xhtml': notes(1, 2, 3) });
    const a = parse(refs(1, 2, 3));
    await repair.repair(a, 'a.xhtml');
    expect(a.getElementById('noteBack_3')!.getAttribute('href')).toBe('/b.xhtml#note_3');
    const b = parse(notes(1, 2, 3));
    await repair.repair(b, 'b.xhtml');
    expect(b.getElementById('note_2')!.getAttribute('href')).toBe('/a.xhtml#noteBack_2');
    // The first section's summary was kept from its own repair.
    expect(loads).toEqual(['b.xhtml']);
  });

  it('does not repair a single reference and note', async () => {
    const { repair } = spineOf({ 'a.xhtml': '' });
    const doc = parse(refs(1) + notes(1));
    await repair.repair(doc, 'a.xhtml');
    expect(doc.getElementById('noteBack_1')!.hasAttribute('href')).toBe(false);
  });

  it.each([
    ['too large', { size: 131_073 }],
    ['scripted', { scripted: true }],
  ])('neither repairs nor reads a section that is %s', async (_, change) => {
    const { repair, loads } = spineOf({ 'a.xhtml': refs(1, 2), 'b.xhtml': notes(1, 2) }, change);
    const doc = parse(refs(1, 2) + notes(1, 2));
    await repair.repair(doc, 'a.xhtml');
    expect(doc.getElementById('noteBack_1')!.hasAttribute('href')).toBe(false);
    expect(loads).toEqual([]);
  });

  it('shares one read between concurrent requests for a neighbour', async () => {
    const { repair, loads } = spineOf({ 'a.xhtml': refs(1, 2), 'b.xhtml': notes(1, 2) });
    await Promise.all([repair.neighbour(1), repair.neighbour(1)]);
    expect(loads).toEqual(['b.xhtml']);
  });
});

describe('repairedNoteElements', () => {
  it('covers the note and the paragraphs after it up to a heading', async () => {
    const doc = parse(`${refs(1, 2)}<div>${note(1)}<p>more one</p><p>still one</p><h2>Next</h2></div>`);
    const { repair } = spineOf({ 'a.xhtml': '' });
    // One note alone does not pair; give the note its mark as a repair does.
    await repair.repair(doc, 'a.xhtml');
    const anchor = doc.getElementById('note_1')!;
    anchor.setAttribute(RECOVERED_NOTE_ATTRIBUTE, '');
    expect(repairedNoteElements(anchor)!.map((el) => el.textContent)).toEqual(['[1] The note.', 'more one', 'still one']);
    expect(repairedNoteElements(doc.getElementById('noteBack_1')!)).toBeNull();
  });
});
