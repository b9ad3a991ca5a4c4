// How far into a book a place is, from the sizes of its sections: each
// section of the reading order takes the share of the book its size is of
// the whole (sections outside the reading order, linear="no", take none),
// and a place inside a section adds its share of that section. The same
// shares take a fraction of the book back to a section and a place in it,
// and give how long the rest of a section takes to read.

export interface SizedSection {
  size?: unknown;
  linear?: unknown;
}

// The fraction of the book at which each section starts, and 1 after the
// last: section i spans [fractions[i], fractions[i + 1]). A book whose
// sections tell no sizes shares the book equally among them.
export function sectionFractions(sections: readonly (SizedSection | null | undefined)[]): number[] {
  const inOrder = sections.map((s) => !!s && s.linear !== 'no');
  let sizes = sections.map((s, i) => (inOrder[i] && typeof s!.size === 'number' && Number.isFinite(s!.size) && s!.size > 0 ? s!.size : 0));
  if (!sizes.some((size) => size > 0)) sizes = inOrder.map((kept) => (kept ? 1 : 0));
  const total = sizes.reduce((a, b) => a + b, 0);
  const out = [0];
  let sum = 0;
  for (const size of sizes) {
    sum += size;
    out.push(total > 0 ? sum / total : 0);
  }
  if (total > 0) out[out.length - 1] = 1;
  return out;
}

const clamp = (x: number) => (Number.isFinite(x) ? Math.min(1, Math.max(0, x)) : 0);

// The fraction of the book at a place `within` (0 to 1) section `index`.
export function bookFraction(fractions: readonly number[], index: number, within: number): number {
  const start = fractions[index] ?? 0;
  const end = fractions[index + 1] ?? start;
  return start + clamp(within) * (end - start);
}

// The section a fraction of the book falls in, and the fraction of that
// section; the end of the book is the end of its last section with a share.
export function placeAtFraction(fractions: readonly number[], fraction: number): { index: number; within: number } | null {
  const f = clamp(fraction);
  let last: number | null = null;
  for (let i = 0; i + 1 < fractions.length; i++) {
    const start = fractions[i]!;
    const end = fractions[i + 1]!;
    if (!(end > start)) continue;
    last = i;
    if (f >= start && f < end) return { index: i, within: (f - start) / (end - start) };
  }
  return last === null ? null : { index: last, within: 1 };
}

// A reader's pace through a section's markup: about a minute for each
// 1600 bytes of it (some 250 words of text with their tags).
const BYTES_PER_MINUTE = 1600;

// Minutes left to read from `within` (the start of the screen) to the end
// of the section, and to the end of the book. A screen that shows the
// section's end (`endShown`) leaves none of it to read, though it begins
// before that end. A section whose size is unknown has no time (null).
export function minutesLeft(
  sections: readonly (SizedSection | null | undefined)[],
  index: number,
  within: number,
  endShown = false,
): { section: number | null; total: number } {
  const sizeOf = (s: SizedSection | null | undefined) => (s && s.linear !== 'no' && typeof s.size === 'number' && s.size > 0 ? s.size : 0);
  const size = sizeOf(sections[index]);
  const own = endShown ? 0 : size * (1 - clamp(within));
  let after = 0;
  for (let i = index + 1; i < sections.length; i++) after += sizeOf(sections[i]);
  return { section: size > 0 ? own / BYTES_PER_MINUTE : null, total: (own + after) / BYTES_PER_MINUTE };
}

// An entry of the book's contents (or its page list) with the section and
// the place in it that its address names.
export interface PlacedItem<T> {
  item: T;
  index: number;
  anchor?: (doc: Document) => unknown;
}

// Whether the place an entry's anchor gives in `doc` begins before the end
// of `range` (a page's text): the entry starts on this page or earlier. An
// anchor that names no element stands for the start of its section.
function startsBy(anchor: PlacedItem<unknown>['anchor'], range: Range | null | undefined): boolean {
  const doc = range?.startContainer?.ownerDocument;
  if (!anchor || !range || !doc) return true;
  let at: unknown;
  try {
    at = anchor(doc);
  } catch {
    return true;
  }
  if (at && typeof at === 'object') {
    const node = 'startContainer' in at ? (at as Range).startContainer : 'nodeType' in at ? (at as Node) : null;
    if (!node || node.ownerDocument !== doc) return true;
    try {
      return range.comparePoint(node, 0) <= 0;
    } catch {
      return true;
    }
  }
  return true;
}

// The entry a page is in: the last entry of its section that starts by the
// end of the page, else the last entry of an earlier section, else none.
export function itemAt<T>(items: readonly PlacedItem<T>[], index: number, range?: Range | null): T | null {
  let found: T | null = null;
  let foundIndex = -1;
  for (const placed of items) {
    if (placed.index < index && placed.index >= foundIndex) {
      found = placed.item;
      foundIndex = placed.index;
    }
  }
  for (const placed of items) if (placed.index === index && startsBy(placed.anchor, range)) found = placed.item;
  return found;
}
