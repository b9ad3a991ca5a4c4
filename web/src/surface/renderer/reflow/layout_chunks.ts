// Very large sections laid out a part at a time. A section of a megabyte or
// more of text takes the web view seconds to lay out in columns, and as
// long again after every change of the page layout, a layout it cannot
// stop for the reader's keys; split into chunks of about a quarter of a
// megabyte of blocks, ended where a heading begins where one comes soon
// enough, with all chunks but the shown one hidden by one style rule, only
// the shown chunk is laid out: most of a second at most. The marks are
// attributes and the style element sits in the head, so positions in the
// section (CFIs) stay those of the whole document.
import { TRANSLATION_BLOCK_CLASS } from '../text/text_blocks';

export const CHUNK_ATTRIBUTE = 'data-brindlequay-layout-chunk';
export const SPLIT_ATTRIBUTE = 'data-brindlequay-split-large-sections';
// On the paginator while the book's scripts run.
export const SCRIPTS_ATTRIBUTE = 'book-scripts';
export const MIN_SECTION_BYTES = 524_288;
export const CHUNK_BYTES = 262_144;
// A chunk that holds CHUNK_BYTES ends before the next block that begins
// with a heading, where one comes within this much more text; at once
// otherwise.
export const HEADING_REACH_BYTES = CHUNK_BYTES;
export const MIN_REST_BYTES = 131_072;
// Marks the units of the shown chunk that are not laid out yet: a chunk
// entered at its start is first laid out up to its first units alone, which
// takes a few milliseconds where the whole chunk takes most of a second, and
// the rest once the first page has been painted.
export const DEFERRED_ATTRIBUTE = 'data-brindlequay-layout-deferred';
// A section too small to be split but large enough to take the web view
// most of a second or more to lay out (a chapter of 90 KB of nested sections,
// lists and tables does) is one chunk: it is entered, like a chunk, with
// only the units around the place it opens at laid out, and whole once that
// place has been painted.
export const MIN_WINDOW_SECTION_BYTES = 49_152;
// The units of such a section are fine enough for the text around a place to
// be a small part of it, a page or two: a wrapper of more text than this (a
// chapter's sections, a guideline with its lists and table, a story with its
// poems) is split into its blocks, down to the blocks that hold no blocks.
export const WINDOW_UNIT_BYTES = 2_048;

const BLOCK_TAGS = new Set([
  'p', 'div', 'section', 'article', 'blockquote', 'h1', 'h2', 'h3', 'h4', 'h5', 'h6', 'figure', 'table',
  'ul', 'ol', 'pre', 'hr', 'aside', 'header', 'footer', 'main', 'dl',
]);
const WRAPPER_TAGS = new Set(['div', 'section', 'article', 'main']);

const tagOf = (el: Element) => el.localName.toLowerCase();
const isWrapper = (el: Element) => WRAPPER_TAGS.has(tagOf(el));

// The element's children when they are all blocks and it holds no text of
// its own between them; otherwise none.
export function blockChildren(el: Element): Element[] {
  const children: Element[] = [];
  for (let node = el.firstChild; node; node = node.nextSibling) {
    if (node.nodeType === 1) {
      if (!BLOCK_TAGS.has(tagOf(node as Element))) return [];
      children.push(node as Element);
    } else if ((node.nodeType === 3 || node.nodeType === 4) && node.nodeValue?.trim()) return [];
  }
  return children;
}

// The length of a text in UTF-8, without encoding it; a lone surrogate
// counts as the replacement character it is encoded as.
export function utf8Length(text: string): number {
  let bytes = 0;
  for (let i = 0; i < text.length; i++) {
    const c = text.charCodeAt(i);
    if (c < 0x80) bytes += 1;
    else if (c < 0x800) bytes += 2;
    else if (c >= 0xd800 && c <= 0xdbff && i + 1 < text.length && (text.charCodeAt(i + 1) & 0xfc00) === 0xdc00) {
      bytes += 4;
      i++;
    } else bytes += 3;
  }
  return bytes;
}

export interface ChunkPlan {
  // The units in document order, each with its text's size and chunk.
  units: Array<{ element: Element; bytes: number; chunk: number }>;
  // Wrappers split into their blocks, with the chunks their blocks fall in.
  wrappers: Array<{ element: Element; first: number; last: number }>;
  // Text bytes per chunk.
  chunkBytes: number[];
}

// How a loaded document would be cut into chunks; null when it is not split.
// With `single`, a document of at least MIN_WINDOW_SECTION_BYTES of text is
// planned as one chunk. `measured` holds the text bytes of the elements
// measured so far, for another plan of the same document.
export function planLayoutChunks(doc: Document, single = false, measured = new Map<Element, number>()): ChunkPlan | null {
  const body = doc.body;
  if (!body || body.querySelector(`[${CHUNK_ATTRIBUTE}]`)) return null;
  let blocks = blockChildren(body);
  while (blocks.length === 1 && isWrapper(blocks[0])) blocks = blockChildren(blocks[0]);
  if (blocks.length < 2) return null;

  const units: Array<{ element: Element; bytes: number }> = [];
  const split: Array<{ element: Element; first: number; last: number }> = [];
  // A wrapper larger than this is split into its blocks, down to small
  // wrappers: the text around a place laid out first is then a page or two
  // (split in chunks or not), and a chunk can end before any heading.
  const splitBytes = WINDOW_UNIT_BYTES;
  // A wrapper's text is that of its blocks and the blanks between them:
  // each text is measured once, not once for every wrapper around it.
  const bytesOf = (element: Element): number => {
    let bytes = measured.get(element);
    if (bytes !== undefined) return bytes;
    const inner = isWrapper(element) ? blockChildren(element) : [];
    if (!inner.length) bytes = utf8Length(element.textContent ?? '');
    else {
      bytes = 0;
      for (let node = element.firstChild; node; node = node.nextSibling)
        if (node.nodeType === 1) bytes += bytesOf(node as Element);
        else if (node.nodeType === 3 || node.nodeType === 4) bytes += utf8Length(node.nodeValue ?? '');
    }
    measured.set(element, bytes);
    return bytes;
  };
  const addUnit = (element: Element) => {
    const bytes = bytesOf(element);
    const inner = bytes > splitBytes && isWrapper(element) ? blockChildren(element) : [];
    if (inner.length < 2) {
      units.push({ element, bytes });
      return;
    }
    const first = units.length;
    for (const child of inner) addUnit(child);
    split.push({ element, first, last: units.length - 1 });
  };
  for (const element of blocks) addUnit(element);
  let rest = units.reduce((sum, unit) => sum + unit.bytes, 0);
  if (rest < (single ? MIN_WINDOW_SECTION_BYTES : MIN_SECTION_BYTES)) return null;

  // the text from each unit to the next one that begins with a heading
  const toHeading: number[] = [];
  for (let i = units.length - 1, after = Infinity; i >= 0; i--) {
    after = !single && beginsWithHeading(units[i].element) ? 0 : after + units[i].bytes;
    toHeading[i] = after;
  }
  const chunkBytes = [0];
  const planned = units.map((unit, i) => {
    const held = chunkBytes[chunkBytes.length - 1];
    if (!single && held >= CHUNK_BYTES && rest >= MIN_REST_BYTES && (toHeading[i] === 0 || toHeading[i] > HEADING_REACH_BYTES)) chunkBytes.push(0);
    chunkBytes[chunkBytes.length - 1] += unit.bytes;
    rest -= unit.bytes;
    return { ...unit, chunk: chunkBytes.length - 1 };
  });
  if (chunkBytes.length < 2 && !single) return null;
  const wrappers = split.map(({ element, first, last }) => ({ element, first: planned[first].chunk, last: planned[last].chunk }));
  return { units: planned, wrappers, chunkBytes };
}

// Whether a block begins with a heading (is one, or a wrapper whose first
// block is one): a chunk that ends before it leaves the rest of its last
// page blank where a part of the text ends.
function beginsWithHeading(el: Element | null): boolean {
  for (let depth = 0; el && depth < 4; el = isWrapper(el) ? el.firstElementChild : null, depth++) if (HEADING_TAGS.has(tagOf(el))) return true;
  return false;
}
const HEADING_TAGS = new Set(['h1', 'h2', 'h3', 'h4', 'h5', 'h6']);

// What decides, besides the document itself, whether a section is split.
export interface SplitConditions {
  enabled: boolean; // the paginator asks for it
  sectionSize: number; // the section file's size in bytes
  scripted: boolean;
  mediaOverlay: boolean;
  allowJavaScript: boolean; // the reader page runs the book's scripts
}

export const maySplitSection = (c: SplitConditions, minBytes = MIN_SECTION_BYTES) =>
  c.enabled && c.sectionSize >= minBytes && !c.scripted && !c.mediaOverlay && !c.allowJavaScript;

const hideRule = (k: number) => {
  const hidden = `[${CHUNK_ATTRIBUTE}]:not([${CHUNK_ATTRIBUTE}~="${k}"])`;
  return `${hidden},${hidden}+.${TRANSLATION_BLOCK_CLASS}{display:none!important}`;
};

// The page counts of the chunks at the current page layout: measured for
// the chunks shown at it, estimated for the others from the pages per byte
// of the first chunk measured. Before any measurement the chunks weigh by
// their bytes.
export class ChunkPages {
  private measured: Array<number | undefined>;
  // The first chunk measured at this layout, whose pages per byte stand for
  // the chunks not measured yet.
  private basis: number | null = null;

  constructor(readonly bytes: readonly number[]) {
    this.measured = bytes.map(() => undefined);
  }

  measure(chunk: number, pages: number): void {
    if (!(pages > 0)) return;
    this.measured[chunk] = pages;
    this.basis ??= chunk;
  }

  forget(): void {
    this.measured = this.bytes.map(() => undefined);
    this.basis = null;
  }

  // Takes the pages measured of the same chunks in `other` (the same
  // section's, laid out in another view at the same layout).
  takeMeasured(other: ChunkPages): void {
    if (other.bytes.length !== this.bytes.length) return;
    this.measured = [...other.measured];
    this.basis = other.basis;
  }

  isMeasured(chunk: number): boolean {
    return this.measured[chunk] !== undefined;
  }

  pages(chunk: number): number {
    const known = this.measured[chunk];
    if (known !== undefined) return known;
    if (this.basis === null) return this.bytes[chunk];
    const pagesPerByte = this.measured[this.basis]! / Math.max(1, this.bytes[this.basis]);
    return Math.max(1, Math.round(this.bytes[chunk] * pagesPerByte));
  }

  // The text bytes a page holds, from the first chunk measured at this
  // layout; null before any measurement.
  bytesPerPage(): number | null {
    return this.basis === null ? null : this.bytes[this.basis] / this.measured[this.basis]!;
  }

  before(chunk: number): number {
    let sum = 0;
    for (let k = 0; k < chunk; k++) sum += this.pages(k);
    return sum;
  }

  total(): number {
    return this.before(this.bytes.length);
  }

  after(chunk: number): number {
    return this.total() - this.before(chunk + 1);
  }

  // A position in the section (0 to 1) as a chunk and a position in it.
  locate(fraction: number): { chunk: number; fraction: number } {
    const last = this.bytes.length - 1;
    const at = Math.min(1, Math.max(0, fraction)) * this.total();
    let start = 0;
    for (let chunk = 0; chunk <= last; chunk++) {
      const pages = this.pages(chunk);
      if (at < start + pages || chunk === last) return { chunk, fraction: Math.min(1, (at - start) / pages) };
      start += pages;
    }
    return { chunk: last, fraction: 1 };
  }

  // A position within a chunk (0 to 1) as a position in the section.
  fractionOf(chunk: number, fraction: number): number {
    return (this.before(chunk) + fraction * this.pages(chunk)) / this.total();
  }
}

// The sheet that hides the deferred units, adopted by the document so that
// it adds no element to it; false where the engine adopts no sheets.
function adoptDeferredSheet(doc: Document): boolean {
  const Sheet = doc.defaultView?.CSSStyleSheet;
  if (!Sheet || !Array.isArray(doc.adoptedStyleSheets)) return false;
  try {
    const sheet = new Sheet();
    const deferred = `[${DEFERRED_ATTRIBUTE}]`;
    sheet.replaceSync(`${deferred},${deferred}+.${TRANSLATION_BLOCK_CLASS}{display:none!important}`);
    doc.adoptedStyleSheets = [...doc.adoptedStyleSheets, sheet];
    return true;
  } catch {
    return false;
  }
}

// Whether no text of a unit comes before a place in it (at `offset` in a
// node the unit holds), or the place holds the unit.
function begins(unit: Element, node: Node, offset: number): boolean {
  if (!unit.contains(node)) return true;
  const text = (n: Node) => n.nodeType === 3 || n.nodeType === 4;
  // In an element, the place is before its child at `offset` (after its
  // content when there is none).
  const next = text(node) ? null : (node.childNodes[offset] ?? null);
  const follows = (t: Node) =>
    next ? next.contains(t) || !!(next.compareDocumentPosition(t) & 4) : !node.contains(t) && !!(node.compareDocumentPosition(t) & 4);
  const walker = unit.ownerDocument.createTreeWalker(unit, 4);
  for (let t = walker.nextNode(); t; t = walker.nextNode()) {
    if (t === node) return !(t.nodeValue ?? '').slice(0, offset).trim();
    if (!text(node) && follows(t)) return true;
    if ((t.nodeValue ?? '').trim()) return false;
  }
  return true;
}

// The chunks of one loaded document: which one is shown and their pages.
export class LayoutChunks {
  shown = -1;
  readonly pages: ChunkPages;
  private readonly first: Element[];
  // The units of each chunk with their text's size, in document order.
  private readonly units: Array<Array<{ element: Element; bytes: number }>>;
  // The units of the shown chunk that are not laid out yet.
  private deferred: Element[] = [];
  // Whether they are all the units, as deferAll left them.
  private held = false;
  // Whether units after the run laid out are among them.
  private deferredAfter = false;
  // The first unit laid out when the shown chunk is entered in its middle
  // (showAround), with the share of the chunk's text before it and the
  // element's own inline top padding, which the lead replaces.
  private window: { element: Element; before: number; padding: [string, string] } | null = null;

  private constructor(
    private readonly style: HTMLStyleElement,
    plan: ChunkPlan,
    private readonly mayDefer: boolean,
  ) {
    this.pages = new ChunkPages(plan.chunkBytes);
    this.units = plan.chunkBytes.map(() => []);
    for (const unit of plan.units) this.units[unit.chunk].push(unit);
    this.first = this.units.map((units) => units[0].element);
  }

  // Splits the document when the conditions and its blocks allow it, showing
  // its first chunk; a document too small to be split but large enough is
  // one chunk. Null when it is laid out whole.
  static split(doc: Document, conditions: SplitConditions): LayoutChunks | null {
    if (!maySplitSection(conditions, MIN_WINDOW_SECTION_BYTES) || doc.getElementsByTagName('script').length) return null;
    const measured = new Map<Element, number>();
    const plan = (maySplitSection(conditions) ? planLayoutChunks(doc, false, measured) : null) ?? planLayoutChunks(doc, true, measured);
    const head = doc.head ?? doc.querySelector('head');
    if (!plan || !head) return null;
    for (const unit of plan.units) unit.element.setAttribute(CHUNK_ATTRIBUTE, String(unit.chunk));
    for (const w of plan.wrappers) {
      const marks = Array.from({ length: w.last - w.first + 1 }, (_, i) => w.first + i);
      w.element.setAttribute(CHUNK_ATTRIBUTE, marks.join(' '));
    }
    const style = doc.createElementNS(head.namespaceURI, 'style') as HTMLStyleElement;
    style.setAttribute('cfi-inert', '');
    head.append(style);
    const chunks = new LayoutChunks(style, plan, adoptDeferredSheet(doc));
    chunks.show(0);
    return chunks;
  }

  get count(): number {
    return this.first.length;
  }

  // Shows chunk k; false when it was shown already.
  show(k: number): boolean {
    const chunk = Math.min(this.count - 1, Math.max(0, k));
    if (chunk === this.shown) return false;
    this.showRest();
    this.style.textContent = hideRule(chunk);
    this.shown = chunk;
    return true;
  }

  // Shows chunk k with only its first units laid out, as many as it takes to
  // hold `bytes` of text (at least two); the others are deferred until
  // showRest(). False when the chunk was shown already.
  showStart(k: number, bytes: number): boolean {
    if (!this.show(k)) return false;
    if (!this.mayDefer) return true;
    this.defer(0, bytes);
    return true;
  }

  // Lays out none of the shown chunk until showAround, showStart or
  // showHeld: what reads the styles of the document as it is prepared has
  // the engine work out the styles of none of its text, rather than of all
  // of it, before the part shown first is chosen.
  deferAll(): void {
    if (!this.mayDefer) return;
    this.showRest();
    this.deferred = (this.units[this.shown] ?? []).map((unit) => unit.element);
    this.deferredAfter = true;
    this.held = true;
    for (const el of this.deferred) el.setAttribute(DEFERRED_ATTRIBUTE, '');
  }

  // Lays out the units deferAll deferred, where no part of the chunk has
  // been chosen since.
  showHeld(): void {
    if (this.held) this.showRest();
  }

  // Lays out only the units of the shown chunk from the one that holds a
  // node (at `offset` in it), as many as it takes to hold `bytes` of text
  // (at least two); the others, before and after, are deferred until
  // showRest(). A place that begins its unit has the unit before it laid
  // out too, when that holds no more than `bytes`: moved onto a new page
  // after it, the place's block then begins the page after the break the
  // whole layout makes there, which drops its top margin and moves a
  // heading kept whole down as one (a block beginning the text laid out
  // keeps its margin). False when the node lies outside the chunk or
  // nothing would be deferred.
  showAround(node: Node, bytes: number, offset = 0): boolean {
    if (!this.mayDefer) return false;
    const units = this.units[this.shown];
    const at = units.findIndex(({ element }) => element === node || element.contains(node) || node.contains(element));
    if (at < 0) return false;
    // (the units deferred already stay so, rather than be laid out and
    // deferred again)
    const deferred = this.deferred;
    this.endWindow();
    this.deferred = [];
    const after = at > 0 && units[at - 1].bytes <= bytes && begins(units[at].element, node, offset);
    return this.defer(at, bytes, after ? at - 1 : at, deferred);
  }

  // Defers the units of the shown chunk outside the run from `from` to the
  // end of the run from `at` that holds `bytes`; false when that is the
  // whole chunk. The units `marked` are marked deferred already.
  private defer(at: number, bytes: number, from = at, marked: Element[] = []): boolean {
    const units = this.units[this.shown];
    let end = at;
    let held = 0;
    while (end < units.length && (end < at + 2 || held < bytes)) held += units[end++].bytes;
    this.runEnd = end;
    this.deferredAfter = end < units.length;
    this.deferred = [...units.slice(0, from), ...units.slice(end)].map((unit) => unit.element);
    const stale = new Set(marked);
    for (const el of this.deferred) if (!stale.delete(el)) el.setAttribute(DEFERRED_ATTRIBUTE, '');
    for (const el of stale) el.removeAttribute(DEFERRED_ATTRIBUTE);
    if (from > 0) {
      const element = units[from].element as HTMLElement;
      const before = units.slice(0, from).reduce((sum, unit) => sum + unit.bytes, 0);
      const padding: [string, string] = [element.style.getPropertyValue('padding-top'), element.style.getPropertyPriority('padding-top')];
      this.window = { element, before: before / Math.max(1, this.pages.bytes[this.shown]), padding };
    }
    return this.deferred.length > 0;
  }

  // The unit after the run laid out, while units after it are deferred.
  private runEnd = 0;

  // Lays out the units after the run laid out that hold `bytes` more of
  // the text (one at least), the text before the run still deferred: a turn
  // past the pages laid out so far shows them after a layout of the run
  // alone, where the whole chunk takes the web view seconds. False when no
  // units after the run are deferred.
  showMore(bytes: number): boolean {
    if (!this.deferredAfter || this.held) return false;
    const units = this.units[this.shown];
    const shown = new Set<Element>();
    let held = 0;
    for (let end = this.runEnd; end < units.length && (end === this.runEnd || held < bytes); end++) {
      held += units[end].bytes;
      shown.add(units[end].element);
    }
    for (const el of shown) el.removeAttribute(DEFERRED_ATTRIBUTE);
    this.runEnd += shown.size;
    this.deferredAfter = this.runEnd < units.length;
    this.deferred = this.deferred.filter((el) => !shown.has(el));
    return true;
  }

  // Whether the shown chunk is laid out from a unit in its middle, the text
  // before it deferred.
  get leading(): boolean {
    return this.window !== null;
  }

  // The share of the shown chunk's text before the first unit laid out.
  get leadFraction(): number {
    return this.window?.before ?? 0;
  }

  // Space above the first unit laid out, which moves the text after it down
  // the columns (so that a given line can begin a page); 0 takes it away.
  setLead(px: number): void {
    this.lead = px > 0 ? px : 0;
    this.#pad();
  }

  // Space of whole pages above the first unit laid out, besides the lead,
  // which moves the text laid out as far along the pages as the text before
  // it puts it (pagesBefore); 0 takes it away.
  setAcross(px: number): void {
    this.across = px > 0 ? px : 0;
    this.#pad();
  }

  // The space put above the first unit laid out: the lead, and whole pages.
  lead = 0;
  across = 0;

  #pad(): void {
    const w = this.window;
    if (!w) return;
    const style = (w.element as HTMLElement).style;
    style.setProperty('padding-top', w.padding[0], w.padding[1]);
    const px = this.lead + this.across;
    if (!(px > 0)) return;
    const own = parseFloat(w.element.ownerDocument.defaultView?.getComputedStyle(w.element).paddingTop ?? '') || 0;
    style.setProperty('padding-top', `${own + px}px`, 'important');
  }

  // The pages that the text before the first unit laid out fills, as the
  // text laid out fills `laidPages`: its pages per byte.
  pagesBefore(laidPages: number): number {
    const laid = this.#laidBytes();
    const before = this.leadFraction * (this.pages.bytes[this.shown] ?? 0);
    return laid > 0 && laidPages > 0 ? Math.round((before * laidPages) / laid) : 0;
  }

  // The pages that the whole shown chunk fills, as the text laid out fills
  // `laidPages`.
  pagesOfWhole(laidPages: number): number {
    const laid = this.#laidBytes();
    const all = this.pages.bytes[this.shown] ?? 0;
    return laid > 0 && laidPages > 0 ? Math.ceil((all * laidPages) / laid) : 0;
  }

  // The bytes of the shown chunk's text laid out.
  #laidBytes(): number {
    const deferred = new Set(this.deferred);
    return (this.units[this.shown] ?? []).reduce((sum, unit) => (deferred.has(unit.element) ? sum : sum + unit.bytes), 0);
  }

  // Whether units of the shown chunk are deferred.
  get partial(): boolean {
    return this.deferred.length > 0;
  }

  // Whether the text laid out stops before the chunk's end: the units after
  // it are deferred.
  get endsEarly(): boolean {
    return this.deferredAfter;
  }

  // Lays out the deferred units too; false when none were deferred.
  showRest(): boolean {
    this.endWindow();
    if (!this.deferred.length) return false;
    for (const el of this.deferred) el.removeAttribute(DEFERRED_ATTRIBUTE);
    this.deferred = [];
    return true;
  }

  // Ends the run laid out: its space above, its window, and deferAll's hold.
  private endWindow(): void {
    this.held = false;
    this.lead = 0;
    this.setAcross(0);
    this.window = null;
    this.deferredAfter = false;
  }

  // Lays the document out afresh, as when it is loaded: its body is taken
  // out of the layout (`layOut` lays the document out) and put back, so that
  // the engine keeps no break it found before.
  layOutAfresh(layOut: () => void): void {
    const doc = this.style.ownerDocument;
    const focused = doc.activeElement as HTMLElement | null;
    const rule = this.style.textContent ?? '';
    this.style.textContent = `${rule}:root>body{display:none!important}`;
    layOut();
    this.style.textContent = rule;
    // a focused link taken out of the layout may have lost the focus
    if (focused && focused !== doc.body && doc.activeElement !== focused) focused.focus?.({ preventScroll: true });
  }

  // The chunk of the marked element that holds a node (a wrapper's first
  // chunk); 0 for a node outside every chunk.
  chunkOf(node: Node | null): number {
    const el = node?.nodeType === 1 ? (node as Element) : node?.parentElement;
    const marked = el?.closest(`[${CHUNK_ATTRIBUTE}]`);
    const k = parseInt(marked?.getAttribute(CHUNK_ATTRIBUTE) ?? '', 10);
    return Number.isFinite(k) ? k : 0;
  }

  // Whether an element is hidden with the chunk it belongs to, or deferred.
  hides(el: Element): boolean {
    const mark = el.getAttribute(CHUNK_ATTRIBUTE);
    if (mark !== null) return el.hasAttribute(DEFERRED_ATTRIBUTE) || !mark.split(' ').includes(String(this.shown));
    if (!el.classList.contains(TRANSLATION_BLOCK_CLASS)) return false;
    const before = el.previousElementSibling;
    return !!before && before.hasAttribute(CHUNK_ATTRIBUTE) && this.hides(before);
  }

  // Whether a node is laid out: in the shown chunk and not deferred (or
  // outside every chunk).
  laidOut(node: Node | null): boolean {
    for (let el = node?.nodeType === 1 ? (node as Element) : node?.parentElement; el; el = el.parentElement)
      if (this.hides(el)) return false;
    return true;
  }

  firstElement(chunk: number): Element {
    return this.first[chunk];
  }
}
