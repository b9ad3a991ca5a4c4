import { describe, expect, it } from 'vitest';
import { bookFlow, declaredFlows, sectionFlow, type DeclaredFlow } from './book_flow';

// A book of foliate's shape: the package's rendition, the spine (with an
// itemref naming no manifest item, which has no section) and its sections.
function book(flow: string | undefined, spine: Array<{ idref: string; properties?: string[] }>) {
  const known = new Set(['a', 'b', 'c']);
  const listed = spine.filter((item) => known.has(item.idref));
  return {
    rendition: flow === undefined ? {} : { flow },
    sections: listed.map((item) => ({ id: item.idref })),
    resources: { spine, getItemByID: (id: string) => (known.has(id) ? { id } : null) },
  };
}

describe('the flow a book asks for', () => {
  it('gives each section its itemref override, else the package flow', () => {
    const b = book('scrolled-doc', [
      { idref: 'a' },
      { idref: 'gone', properties: ['rendition:flow-paginated'] },
      { idref: 'b', properties: ['rendition:page-spread-left', 'rendition:flow-paginated'] },
      { idref: 'c', properties: ['rendition:flow-scrolled-continuous'] },
    ]);
    expect(declaredFlows(b)).toEqual(['scrolled-doc', 'paginated', 'scrolled-continuous']);
    expect(bookFlow(b)).toBe('scrolled');
  });

  it.each([
    [undefined, 'auto', null],
    ['auto', 'auto', null],
    ['paginated', 'paginated', 'paginated'],
    [' scrolled-continuous ', 'scrolled-continuous', 'scrolled'],
    ['sideways', 'auto', null],
  ] as const)('reads a package flow of %j as %s', (flow, declared, whole) => {
    const b = book(flow, [{ idref: 'a', properties: ['rendition:layout-reflowable', 'flow-bogus'] }]);
    expect(declaredFlows(b)).toEqual([declared]);
    expect(bookFlow(b)).toBe(whole);
  });

  it('reads a book with no spine or rendition (another format) as leaving it to the reader', () => {
    expect(declaredFlows({ sections: [{}, {}] })).toEqual(['auto', 'auto']);
    expect(declaredFlows({})).toEqual([]);
    expect(bookFlow({})).toBeNull();
  });
});

describe('the flow a section is shown in', () => {
  const cases: Array<[DeclaredFlow | undefined, 'paginated' | 'scrolled', boolean, 'paginated' | 'scrolled']> = [
    // The reader's usual flow where the book leaves it open.
    [undefined, 'scrolled', false, 'scrolled'],
    ['auto', 'paginated', false, 'paginated'],
    // The book's own flow over the reader's usual one.
    ['scrolled-doc', 'paginated', false, 'scrolled'],
    ['scrolled-continuous', 'paginated', false, 'scrolled'],
    ['paginated', 'scrolled', false, 'paginated'],
    // The reader's choice for the book over the book's.
    ['scrolled-doc', 'paginated', true, 'paginated'],
    ['paginated', 'scrolled', true, 'scrolled'],
  ];
  it.each(cases)('declared %s, reader %s (chosen %s): %s', (declared, flow, flowChosen, shown) => {
    expect(sectionFlow(declared, { flow, flowChosen })).toBe(shown);
  });
});
