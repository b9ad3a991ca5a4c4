// How a spread of fixed pages fits the view: whether it is shown a page at
// a time, which page is shown then, and the scale its pages are laid out at.

export type PageZoom = 'fit-page' | 'fit-width' | number;

export interface PageBox {
  // The page's size in page units; a blank half has none of its own.
  width: number;
  height: number;
  blank?: boolean;
}

export interface SpreadHalves<P extends PageBox = PageBox> {
  left?: P;
  right?: P;
  center?: P;
}

export interface SpreadFit {
  // Whether one page of the two is shown.
  single: boolean;
  // The page shown alone (the centre one, or the half shown a page at a time).
  target: 'left' | 'right' | 'center';
  // CSS pixels per page unit.
  scale: number;
  // Each page's size in page units, a blank half taking the size of the
  // page beside it.
  sizes: { left?: PageBox; right?: PageBox; center?: PageBox };
}

// The size a page is laid out at when its document gives none, so that it
// still shows.
export const UNSIZED_PAGE: PageBox = { width: 1000, height: 2000 };

const known = (n: number | undefined, fallback: number) => (Number.isFinite(n) && n! > 0 ? n! : fallback);

// `side`: the half asked for; `spread`: the book's rendition:spread. Two
// pages are shown side by side in a view wider than tall, and in any view
// when the book asks for spreads in both orientations ("both", or the older
// "portrait"); one at a time otherwise, or when the spread has one blank
// half and is zoomed (it is not seen whole then, and the blank half would
// stand where the page starts).
export function fitSpread(halves: SpreadHalves, side: 'left' | 'right' | 'center', view: { width: number; height: number }, zoom: PageZoom, spread?: string): SpreadFit {
  const { left, right, center } = halves;
  const sizeOf = (page: PageBox | undefined, beside: PageBox | undefined): PageBox => {
    const own = page && !page.blank ? page : beside && !beside.blank ? beside : undefined;
    return { width: known(own?.width, UNSIZED_PAGE.width), height: known(own?.height, UNSIZED_PAGE.height), ...(page?.blank ? { blank: true } : {}) };
  };
  let sizes: SpreadFit['sizes'];
  let single = false;
  let target: SpreadFit['target'] = 'center';
  if (center) sizes = { center: sizeOf(center, undefined) };
  else {
    sizes = { left: sizeOf(left, right), right: sizeOf(right, left) };
    const lone = zoom !== 'fit-page' && !!left?.blank !== !!right?.blank;
    single = lone || (spread !== 'both' && spread !== 'portrait' && view.height > view.width);
    const asked = side === 'center' ? 'left' : side;
    const page = halves[asked];
    target = !page || page.blank ? (asked === 'left' ? 'right' : 'left') : asked;
  }
  const fitted = center ? [sizes.center!] : single ? [sizes[target as 'left' | 'right']!] : [sizes.left!, sizes.right!];
  const width = fitted.reduce((sum, page) => sum + page.width, 0);
  const height = Math.max(...fitted.map((page) => page.height));
  const scale = zoom === 'fit-width' ? view.width / width : typeof zoom === 'number' ? zoom : Math.min(view.width / width, view.height / height);
  return { single, target, scale, sizes };
}
