// @vitest-environment happy-dom
import { describe, expect, it } from 'vitest';
import { fake, isCFI, parse, toRange } from './epub_cfi';
import { fractionInSection, openingPlace, type PlacesOfView } from './saved_place';

// A book of four sections, the third (spine step 6) from 40 % to 70 % of
// it, resolving places as the renderer's view does: a target it cannot
// read resolves to nothing.
const fractions = [0, 0.1, 0.4, 0.7, 1];
const view = (fixed = false, sections: object[] = [{}, {}, {}, {}]): PlacesOfView => ({
  isFixedLayout: fixed,
  book: { sections },
  getSectionFractions: () => fractions,
  resolveNavigation: (target) => {
    try {
      if (typeof target !== 'string' || !isCFI.test(target)) return undefined;
      const parts = parse(target);
      const index = fake.toIndex((parts.parent ?? parts).shift());
      return { index, anchor: (doc: Document) => toRange(doc, parts) };
    } catch {
      return undefined;
    }
  },
});
const doc = new DOMParser().parseFromString('<html><head></head><body><h1>Three</h1><p>First words.</p><p>Second words.</p></body></html>', 'text/html');

describe('openingPlace', () => {
  it.each([
    ['a spine step alone', 'epubcfi(/6/2)', 0.5, { kind: 'fraction', fraction: 0.5 }],
    ['a step past the spine', 'epubcfi(/6/40!/4/2/1:0)', 0.5, { kind: 'fraction', fraction: 0.5 }],
    ['a CFI that does not parse', 'epubcfi(/6/x!', 0.5, { kind: 'fraction', fraction: 0.5 }],
    ['no CFI', null, 0.5, { kind: 'fraction', fraction: 0.5 }],
    ['nothing saved', null, null, { kind: 'start' }],
    ['nowhere, at 0 %', 'epubcfi(/6/40)', 0, { kind: 'start' }],
  ])('opens %s at the saved percentage, else at the start', (_, cfi, fraction, expected) => {
    expect(openingPlace(view(), cfi, fraction)).toEqual(expected);
  });

  it('opens a spine step alone without a percentage at its section', () => {
    const place = openingPlace(view(), 'epubcfi(/6/6)', null);
    expect(place.kind === 'section' && [place.place.index, place.place.anchor(doc)]).toEqual([2, 0]);
  });

  it('opens a fixed layout at the page a spine step names', () => {
    const place = openingPlace(view(true), 'epubcfi(/6/4)', 0.9);
    expect(place.kind === 'section' && place.place.index).toBe(1);
  });

  it.each([
    ['at the place itself in an item that reflows', { layout: 'reflowable' }, 'words.'],
    ['at its start in a fixed page', {}, 0],
  ])('opens a place in a fixed-layout book %s', (_, third, expected) => {
    const place = openingPlace(view(true, [{}, {}, third, {}]), 'epubcfi(/6/6!/4/4/1:6)', 0.5);
    if (place.kind !== 'section') throw new Error(`opened at ${JSON.stringify(place)}`);
    const anchor = place.place.anchor(doc);
    expect(anchor instanceof Range ? (anchor.startContainer.textContent ?? '').slice(anchor.startOffset) : anchor).toEqual(expected);
  });

  it.each([
    ['the place itself when the document has it', 'epubcfi(/6/6!/4/4/1:6)', 0.5, 'words.', false],
    ['the percentage in the section when its path is gone', 'epubcfi(/6/6!/4/40/1:0)', 0.55, 0.5, true],
    ['the section start when the percentage lies elsewhere', 'epubcfi(/6/6!/4/40/1:0)', 0.9, 0, true],
    ['the section start without a percentage', 'epubcfi(/6/6!/4/40/1:0)', null, 0, true],
  ])('opens a place in a section at %s', (_, cfi, fraction, expected, missed) => {
    const place = openingPlace(view(), cfi, fraction);
    if (place.kind !== 'section') throw new Error(`opened at ${JSON.stringify(place)}`);
    expect(place.place.index).toBe(2);
    const anchor = place.place.anchor(doc);
    // A range: the text from its start; a share of the section, rounded.
    const shown = anchor instanceof Range ? (anchor.startContainer.textContent ?? '').slice(anchor.startOffset) : Math.round((anchor as number) * 1000) / 1000;
    expect(shown).toEqual(expected);
    expect([place.place.missed, place.place.left]).toEqual([missed, !missed]);
  });
});

describe('fractionInSection', () => {
  it.each([
    [0.4, 2, 0],
    [0.55, 2, 0.5],
    [0.7, 2, null],
    [0.39, 2, null],
    [1, 3, 1],
    [1, 2, null],
    [0.5, 9, null],
  ])('%s of the book in section %s is %s of it', (fraction, index, share) => {
    const got = fractionInSection(fractions, index, fraction);
    if (share === null) expect(got).toBeNull();
    else expect(got).toBeCloseTo(share);
  });
});
