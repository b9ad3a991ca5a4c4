// The spreads of a fixed-layout book: which pages stand side by side.
//
// A spread has two halves, read in the book's page progression: left then
// right in a left-to-right book, right then left in a right-to-left one. The
// pages fill the halves in reading order. A page goes on the half its
// itemref asks for (page-spread-left or -right), else on the half after the
// one the page before took; the first page, asking for none, stands on the
// right half. A page can join the spread being filled only on a free half
// that comes after the halves taken; otherwise it starts the next spread.
// In a right-to-left book that first page stands alone, so that the pages
// after it pair from the right as the book's double pages are made for.
//
// A page that asks for the centre (page-spread-center) stands alone, as does
// an item that reflows (its itemref overrides the book's layout), shown at
// the size of the view; a reflowing item that asks for a side keeps it for
// its first page, and the pages after it pair as after a fixed page on that
// side. A book that asks for no spreads (rendition:spread none) shows every
// page alone.

export type SpreadSide = 'left' | 'right' | 'center';

export interface SpreadSection {
  pageSpread?: SpreadSide;
  layout?: string;
}

export interface Spread<S> {
  left?: S;
  right?: S;
  center?: S;
  // A reflowing item, shown at the size of the view.
  reflow?: boolean;
  // The side a reflowing item's first page asks for.
  side?: SpreadSide;
}

export interface SpreadOptions {
  // The first page, unless it asks for a side, is a spread of its own shown
  // centred (a comic's cover), the pages after it paired as after a page
  // alone on the right.
  coverAlone?: boolean;
  // The last page, when it is left on one half of its spread with no page
  // beside it and asks for no side, stands alone in the centre too (a
  // comic's last page), rather than beside a blank half.
  lastAlone?: boolean;
}

const reflows = (section: SpreadSection) => section.layout === 'reflowable';

// The halves of a spread in the order they are read.
const halvesOf = (rtl: boolean): ['left' | 'right', 'left' | 'right'] => (rtl ? ['right', 'left'] : ['left', 'right']);

const other = (side: 'left' | 'right') => (side === 'left' ? 'right' : 'left');

// `spread`: the book's rendition:spread.
export function pairSpreads<S extends SpreadSection>(sections: S[], rtl: boolean, spread?: string, options: SpreadOptions = {}): Spread<S>[] {
  if (spread === 'none') return sections.map((section) => ({ center: section, reflow: reflows(section) }));
  const [first, second] = halvesOf(rtl);
  const spreads: Spread<S>[] = [];
  // The spread the next page may join: its halves taken (a reflowing item
  // that asked for a side holds that half without a page), or null when the
  // next page starts a spread of its own.
  let open: { spread: Spread<S> | null; taken: Set<'left' | 'right'> } | null = null;
  // The half the page before took (or stands for), which the next page
  // that asks for none follows.
  let last: 'left' | 'right' | null = null;

  const alone = (made: Spread<S>) => {
    spreads.push(made);
    open = null;
  };
  const place = (section: S, side: 'left' | 'right') => {
    const taken = open?.taken;
    // A half joins a spread when it is free and read after every half taken.
    const joins = !!taken && !taken.has(side) && (side === second || taken.size === 0);
    if (!joins || !open) {
      open = { spread: null, taken: new Set() };
    }
    if (!open.spread) {
      open.spread = {};
      spreads.push(open.spread);
    }
    open.spread[side] = section;
    open.taken.add(side);
    last = side;
  };

  sections.forEach((section, i) => {
    const asked = section.pageSpread;
    if (reflows(section)) {
      alone({ center: section, reflow: true, ...(asked ? { side: asked } : {}) });
      // The pages after it pair as after a fixed page on the side it asked
      // for; after one in the centre or on no side, they start a spread.
      if (asked === 'left' || asked === 'right') {
        open = { spread: null, taken: new Set([asked]) };
        last = asked;
      } else last = second;
      return;
    }
    if (asked === 'center' || (i === 0 && !asked && options.coverAlone)) {
      alone({ center: section });
      last = second;
      return;
    }
    if (asked === 'left' || asked === 'right') return place(section, asked);
    if (i === 0) {
      place(section, 'right');
      // Right to left, the first page's spread takes no other page.
      if (rtl) {
        open = null;
        last = second;
      }
      return;
    }
    place(section, last ? other(last) : first);
  });
  const end = spreads[spreads.length - 1];
  if (options.lastAlone && end && !end.center && !end.left !== !end.right) {
    const page = (end.left ?? end.right)!;
    if (!page.pageSpread) spreads[spreads.length - 1] = { center: page };
  }
  return spreads;
}
