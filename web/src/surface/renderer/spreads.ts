// The spreads of a fixed-layout book, from foliate-js 1.0.1's fixed layout
// (MIT License, Copyright (c) 2022 John Factotum), changed in two ways: an
// item the package overrides to reflow is shown alone (its first page on
// the side it asks for, the pages after it paired as after a fixed page on
// that side), and the first page
// of a right-to-left book without spread properties stands alone on the
// right half (the side a right-to-left reader starts from), its next pages
// paired from the right as before, so the pairs a book's double pages are
// made for stay together.
export interface SpreadSection {
  pageSpread?: 'left' | 'right' | 'center';
  layout?: string;
}

export interface Spread<S> {
  left?: S;
  right?: S;
  center?: S;
  // A reflowing item, shown at the size of the view.
  reflow?: boolean;
  // The side a reflowing item's first page asks for.
  side?: 'left' | 'right' | 'center';
  // A spread that takes no other page.
  closed?: boolean;
}

const reflows = (section: SpreadSection) => section.layout === 'reflowable';

export interface SpreadOptions {
  // The first page, unless it asks for a side, is a spread of its own shown
  // centred (a comic's cover), the pages after it paired as after a page
  // alone on the right.
  coverAlone?: boolean;
}

// `spread`: the book's rendition:spread; "none" shows every page alone.
export function buildSpreads<S extends SpreadSection>(sections: S[], rtl: boolean, spread?: string, options: SpreadOptions = {}): Spread<S>[] {
  if (spread === 'none') return sections.map((section) => ({ center: section, reflow: reflows(section) }));
  const ltr = !rtl;
  const spreads: Spread<S>[] = [{}];
  // Stands in, for the pages after it, for a reflowing item that asked for
  // a side: they pair as they would after a fixed page there.
  const held = {} as S;
  sections.forEach((section, i) => {
    const last = spreads[spreads.length - 1];
    const { pageSpread } = section;
    const next = () => {
      const made: Spread<S> = {};
      spreads.push(made);
      return made;
    };
    if (!i && options.coverAlone && !pageSpread && !reflows(section)) {
      last.center = section;
    } else if (reflows(section)) {
      const s = last.left || last.right || last.center ? next() : last;
      s.center = section;
      s.reflow = true;
      if (pageSpread) s.side = pageSpread;
      if (pageSpread === 'left' || pageSpread === 'right') next()[pageSpread] = held;
    } else if (pageSpread === 'center') {
      (last.left || last.right ? next() : last).center = section;
    } else if (pageSpread === 'left') {
      (last.center || last.left || last.closed || (ltr && i) ? next() : last).left = section;
    } else if (pageSpread === 'right') {
      (last.center || last.right || (rtl && i) ? next() : last).right = section;
    } else if (ltr) {
      if (last.center || last.right) next().left = section;
      else if (last.left || !i) last.right = section;
      else last.left = section;
    } else if (last.center || last.left || last.closed) next().right = section;
    else if (last.right) last.left = section;
    else {
      last.right = section;
      if (!i) last.closed = true;
    }
  });
  return spreads.flatMap((s) => {
    if (s.left !== held && s.right !== held) return [s];
    const { left, right, ...rest } = s;
    const kept = { ...rest, ...(left && left !== held ? { left } : {}), ...(right && right !== held ? { right } : {}) };
    return kept.left || kept.right || kept.center ? [kept] : [];
  });
}
