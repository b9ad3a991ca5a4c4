// Places in a book as canonical fragment identifiers. In
// "epubcfi(/6/4!/4/2/1:10)", /6/4 is the second item of the package's spine,
// "!" goes into that item's document, /4 is its body (the root element's
// second child element), /2 the body's first child element, and /1:10 ten
// characters into the text before that element's first child element. Even
// steps count child elements, odd steps the runs of text between them; "[...]"
// holds an assertion (an id, or text) that only helps find the place again. A
// range is written with the path its two ends share and the rest of each end:
// "epubcfi(/6/4!/4/2,/1:0,/1:10)".
//
// Places are stored in the library and synced between devices, so the
// strings made for a place in a document are always the same ones, and the
// strings read come from outside: they are bounded and checked, and a string
// that is not a CFI is refused with an error, never half read.
//
// Nodes the renderer adds to a document of the book carry the attribute
// "cfi-inert"; they are left out of every path, as if the document did not
// have them, so the places of the book's own text do not move when they come
// and go.

export interface Step {
  index: number;
  id?: string;
  offset?: number;
  temporal?: number;
  spatial?: number[];
  text?: string[];
  side?: string;
}
export type Path = Step[];
// The paths of a place, one per document, the next inside the one its last
// step names.
export type Paths = Path[];
export interface RangeParts {
  parent: Paths;
  start: Paths;
  end: Paths;
}
export type Parts = Paths | RangeParts;
// What parse gives: callers tell a range by its `parent`.
export type ParsedParts = (Paths & { parent?: undefined }) | RangeParts;
// Decides, as a tree walker's filter does, whether a node is part of the
// book: FILTER_REJECT leaves it out of every path.
export type NodeFilterFn = (node: Node) => number;

export const isCFI = /^epubcfi\((.*)\)$/s;

// Longest string read and most steps in one place; far past any real book.
const MAX_LENGTH = 65_536;
const MAX_STEPS = 4_096;
const MAX_DIGITS = 15;

const FILTER_REJECT = 2;
const ELEMENT = 1;
const TEXT = 3;
const CDATA = 4;

class Reader {
  at = 0;
  constructor(readonly s: string) {}
  peek(): string | undefined {
    return this.s[this.at];
  }
  fail(what: string): never {
    throw new Error(`invalid CFI: ${what} at ${this.at}`);
  }
  integer(): number {
    const start = this.at;
    while (this.at < this.s.length && this.s[this.at]! >= '0' && this.s[this.at]! <= '9') this.at++;
    const digits = this.s.slice(start, this.at);
    if (!digits.length) this.fail('a number expected');
    if (digits.length > MAX_DIGITS) this.fail('a number too large');
    return Number(digits);
  }
  number(): number {
    const whole = this.integer();
    if (this.peek() !== '.') return whole;
    this.at++;
    const start = this.at;
    this.integer();
    return Number(`${whole}.${this.s.slice(start, this.at)}`);
  }
  // The body of an assertion up to its closing bracket: values split by
  // ",", parameters after ";" as name=value; "^" escapes the next character.
  assertion(): { values: string[]; params: Map<string, string> } {
    this.at++;
    const values: string[] = [''];
    const params = new Map<string, string>();
    let param: [string, string] | null = null;
    let inName = false;
    for (;;) {
      const c = this.s[this.at++];
      if (c === undefined) this.fail('an unclosed assertion');
      if (c === ']') break;
      let ch = c;
      if (c === '^') {
        const next = this.s[this.at++];
        if (next === undefined) this.fail('a dangling escape');
        ch = next;
      } else if (c === ';') {
        if (param) params.set(param[0], param[1]);
        param = ['', ''];
        inName = true;
        continue;
      } else if (c === '=' && param && inName) {
        inName = false;
        continue;
      } else if (c === ',' && !param) {
        values.push('');
        continue;
      } else if (c === '[' || c === '(' || c === ')') this.fail('an unescaped character in an assertion');
      if (param) param[inName ? 0 : 1] += ch;
      else values[values.length - 1] += ch;
    }
    if (param) params.set(param[0], param[1]);
    return { values, params };
  }
  step(): Step {
    this.at++; // '/'
    const step: Step = { index: this.integer() };
    if (this.peek() === '[') {
      const { values } = this.assertion();
      if (values[0]) step.id = values[0];
    }
    return step;
  }
  // The end of a path: a character offset with its text assertion, or a
  // time and a point in a picture.
  terminal(step: Step): void {
    for (;;) {
      const c = this.peek();
      if (c === ':' && step.offset === undefined) {
        this.at++;
        step.offset = this.integer();
      } else if (c === '~' && step.temporal === undefined) {
        this.at++;
        step.temporal = this.number();
      } else if (c === '@' && step.spatial === undefined) {
        this.at++;
        const x = this.number();
        if (this.peek() !== ':') this.fail('a second coordinate expected');
        this.at++;
        step.spatial = [x, this.number()];
      } else if (c === '[' && step.offset !== undefined) {
        const { values, params } = this.assertion();
        const text = values.filter((v, i) => v || i > 0);
        if (text.length) step.text = values;
        const side = params.get('s');
        if (side) step.side = side;
      } else return;
    }
  }
  paths(): Paths {
    const paths: Paths = [];
    let path: Path = [];
    let steps = 0;
    for (;;) {
      const c = this.peek();
      if (c === '/') {
        if (++steps > MAX_STEPS) this.fail('too many steps');
        path.push(this.step());
        this.terminal(path[path.length - 1]!);
      } else if (c === '!') {
        this.at++;
        paths.push(path);
        path = [];
      } else break;
    }
    paths.push(path);
    return paths;
  }
}

function inner(cfi: string): string {
  if (typeof cfi !== 'string') throw new Error('invalid CFI: not a string');
  if (cfi.length > MAX_LENGTH) throw new Error('invalid CFI: too long');
  const m = isCFI.exec(cfi);
  return m ? m[1]! : cfi;
}

// The parts of a CFI: its paths, or for a range the shared paths and those
// of each end. Throws on anything that is not a CFI.
export function parse(cfi: string): ParsedParts {
  const r = new Reader(inner(cfi));
  const first = r.paths();
  if (r.peek() === undefined) {
    if (first.every((p) => !p.length)) r.fail('no steps');
    return first as ParsedParts;
  }
  if (r.peek() !== ',') r.fail('an unexpected character');
  r.at++;
  const start = r.paths();
  if (r.peek() !== ',') r.fail('a range end expected');
  r.at++;
  const end = r.paths();
  if (r.peek() !== undefined) r.fail('an unexpected character');
  if (!start[0]!.length || !end[0]!.length) r.fail('an empty range end');
  return { parent: first, start, end };
}

const isRange = (parts: Parts): parts is RangeParts => !Array.isArray(parts);

// The two ends of a place as whole paths (a point is both ends).
function ends(parts: Parts): [Paths, Paths] {
  if (!isRange(parts)) return [parts, parts];
  const join = (tail: Paths): Paths => {
    const head = parts.parent.map((p) => [...p]);
    const [first, ...rest] = tail;
    if (!head.length) return tail;
    head[head.length - 1]!.push(...first!);
    return [...head, ...rest];
  };
  return [join(parts.start), join(parts.end)];
}

function comparePaths(a: Paths, b: Paths): number {
  const x = a.flat();
  const y = b.flat();
  for (let i = 0; i < Math.min(x.length, y.length); i++) {
    const s = x[i]!;
    const t = y[i]!;
    if (s.index !== t.index) return s.index < t.index ? -1 : 1;
    const so = s.offset ?? 0;
    const to = t.offset ?? 0;
    if (so !== to && (i === x.length - 1 || i === y.length - 1)) return so < to ? -1 : 1;
  }
  return Math.sign(x.length - y.length);
}

// Reading order: negative when `a` comes first. Ranges go by their starts,
// then by their ends; a place inside an element comes after the element's
// own place. Throws when either is not a CFI.
export function compare(a: string, b: string): number {
  const [as, ae] = ends(parse(a));
  const [bs, be] = ends(parse(b));
  return comparePaths(as, bs) || comparePaths(ae, be);
}

const body = (cfi: string) => inner(cfi).replace(/^!+|!+$/g, '');

// One CFI from the CFIs of a document and of places inside it.
export function joinIndir(...cfis: string[]): string {
  return `epubcfi(${cfis.map(body).filter((s) => s).join('!')})`;
}

// Splits a CFI's body at its top-level commas, minding assertions.
function pieces(s: string): string[] {
  const out = [''];
  let depth = 0;
  for (let i = 0; i < s.length; i++) {
    const c = s[i]!;
    if (c === '^' && depth) {
      out[out.length - 1] += c + (s[++i] ?? '');
      continue;
    }
    if (c === '[') depth++;
    else if (c === ']') depth = Math.max(0, depth - 1);
    else if (c === ',' && !depth) {
      out.push('');
      continue;
    }
    out[out.length - 1] += c;
  }
  return out;
}

// The point where a range CFI starts (or ends); a point stays as it is.
export function collapse(cfi: string, toEnd = false): string {
  const parts = parse(cfi);
  if (!isRange(parts)) return cfi;
  const [parent, start, end] = pieces(inner(cfi));
  return `epubcfi(${parent}${toEnd ? end : start})`;
}

// ---- Documents ----

function inert(node: Node, filter?: NodeFilterFn): boolean {
  if (node.nodeType === ELEMENT && (node as Element).hasAttribute('cfi-inert')) return true;
  return !!filter && filter(node) === FILTER_REJECT;
}

const isText = (node: Node) => node.nodeType === TEXT || node.nodeType === CDATA;

// A point in a document as a node and an offset, brought out of any node
// left out of paths (to the place before it, or after it for an end).
function visible(node: Node, offset: number, after: boolean, filter?: NodeFilterFn): [Node, number] {
  let outer: Node | null = null;
  for (let n: Node | null = node; n && n.parentNode; n = n.parentNode) if (inert(n, filter)) outer = n;
  if (!outer) return [node, offset];
  const parent = outer.parentNode!;
  const at = Array.prototype.indexOf.call(parent.childNodes, outer);
  return [parent, after ? at + 1 : at];
}

// The step to `child` of `parent` and the characters of its run before
// `before` (a child of the run, or null for the run's end).
function stepOf(parent: Node, child: Node | null, filter?: NodeFilterFn): { index: number; element: boolean; chars: number } {
  let elements = 0;
  let chars = 0;
  for (let n = parent.firstChild; n; n = n.nextSibling) {
    if (n === child && n.nodeType === ELEMENT && !inert(n, filter)) return { index: (elements + 1) * 2, element: true, chars: 0 };
    if (n === child) return { index: elements * 2 + 1, element: false, chars };
    if (inert(n, filter)) continue;
    if (n.nodeType === ELEMENT) {
      elements++;
      chars = 0;
    } else if (isText(n)) chars += n.nodeValue?.length ?? 0;
  }
  return { index: elements * 2 + 1, element: false, chars };
}

// An assertion's text, its special characters escaped.
export const escapeAssertion = (text: string) => text.replace(/[\^[\](),;=]/g, '^$&');

// The steps to an element from the document's root element, each with the
// element's id when it has one.
function elementSteps(el: Node, filter?: NodeFilterFn): string[] {
  const steps: string[] = [];
  for (let n: Node = el; n.parentNode && n.parentNode.nodeType === ELEMENT; n = n.parentNode) {
    const id = (n as Element).getAttribute('id');
    steps.push(`/${stepOf(n.parentNode, n, filter).index}${id ? `[${escapeAssertion(id)}]` : ''}`);
  }
  return steps.reverse();
}

// The steps to a point, the last one with its offset when it is in a run.
function pointSteps(container: Node, offset: number, filter?: NodeFilterFn): string[] {
  if (isText(container) || container.nodeType === 8 || container.nodeType === 7) {
    const parent = container.parentNode;
    if (!parent) throw new Error('the place is in no document');
    const s = stepOf(parent, container, filter);
    const chars = isText(container) ? s.chars + offset : s.chars;
    return [...elementSteps(parent, filter), `/${s.index}:${chars}`];
  }
  if (container.nodeType !== ELEMENT) throw new Error('the place is in no element');
  const child = container.childNodes[offset] ?? null;
  const s = stepOf(container, child, filter);
  return s.element ? elementSteps(child!, filter) : [...elementSteps(container, filter), `/${s.index}:${s.chars}`];
}

// The CFI of a range in its document (a point when it is collapsed).
export function fromRange(range: Range, filter?: NodeFilterFn): string {
  const [sc, so] = visible(range.startContainer, range.startOffset, false, filter);
  const start = pointSteps(sc, so, filter);
  if (range.collapsed) return `epubcfi(${start.join('')})`;
  const [ec, eo] = visible(range.endContainer, range.endOffset, true, filter);
  const end = pointSteps(ec, eo, filter);
  let shared = 0;
  while (shared < start.length - 1 && shared < end.length - 1 && start[shared] === end[shared]) shared++;
  const tail = (steps: string[]) => steps.slice(shared).join('');
  if (tail(start) === tail(end)) return `epubcfi(${start.join('')})`;
  return `epubcfi(${start.slice(0, shared).join('')},${tail(start)},${tail(end)})`;
}

// The element an element step names among `parent`'s children, or null.
function childElement(parent: Node, index: number, filter?: NodeFilterFn): Element | null {
  if (index % 2 !== 0 || index < 2) return null;
  let count = 0;
  for (let n = parent.firstChild; n; n = n.nextSibling) {
    if (n.nodeType !== ELEMENT || inert(n, filter)) continue;
    if (++count === index / 2) return n as Element;
  }
  return null;
}

// The node and offset a run step and its character offset name.
// A start between two texts of a run is put at the later one, an end at the
// earlier one, so that a range holds no node left out of paths at its ends.
function runPoint(parent: Node, index: number, offset: number, isStart: boolean, filter?: NodeFilterFn): [Node, number] | null {
  const before = (index - 1) / 2;
  let elements = 0;
  let n = parent.firstChild;
  let at = 0;
  // The first node of the run: after the element it follows.
  while (elements < before && n) {
    if (n.nodeType === ELEMENT && !inert(n, filter)) elements++;
    n = n.nextSibling;
    at++;
  }
  if (elements < before) return null;
  let left = offset;
  let last: [Node, number] = [parent, at];
  let reached = false;
  for (; n; n = n.nextSibling, at++) {
    if (inert(n, filter)) continue;
    if (n.nodeType === ELEMENT) break;
    if (!isText(n)) continue;
    const length = n.nodeValue?.length ?? 0;
    // Reached at the end of the text before: a start goes on to this one.
    if (reached) return [n, 0];
    if (left < length || (left === length && !isStart)) return [n, left];
    left -= length;
    last = [n, length];
    reached = left === 0;
  }
  // An offset past the run's text: its end, as the text may have changed.
  return last[0] === parent ? [parent, at] : last;
}

// The node and offset a whole path names in `doc`, or null when the document
// has no such place. An id assertion finds its element when the path does not.
function resolve(doc: Document, path: Path, isStart: boolean, filter?: NodeFilterFn): [Node, number] | null {
  let node: Node | null = doc.documentElement;
  if (!node || !path.length) return null;
  for (let i = 0; i < path.length; i++) {
    const step = path[i]!;
    const last = i === path.length - 1;
    if (step.index % 2 === 1) {
      if (!last) return null;
      return runPoint(node, step.index, step.offset ?? 0, isStart, filter);
    }
    let child: Element | null = childElement(node, step.index, filter);
    if (step.id && child?.getAttribute('id') !== step.id) child = doc.getElementById(step.id) ?? child;
    if (!child) return null;
    if (last) {
      const parent = child.parentNode!;
      return [parent, Array.prototype.indexOf.call(parent.childNodes, child)];
    }
    node = child;
  }
  return null;
}

// The range a CFI's parts (their paths inside `doc`, the first of them
// starting at its root element) name, or null when the document has no
// such place.
export function toRange(doc: Document, parts: Parts, filter?: NodeFilterFn): Range | null {
  const [s, e] = ends(parts);
  const start = s.length ? resolve(doc, s[s.length - 1]!, true, filter) : null;
  const end = e === s ? start : e.length ? resolve(doc, e[e.length - 1]!, false, filter) : null;
  if (!start || !end) return null;
  const range = doc.createRange();
  range.setStart(start[0], start[1]);
  range.setEnd(end[0], end[1]);
  return range;
}

// CFIs for books whose sections have no package to point into: the spine
// step of section `index`, as a package of a single spine would give it.
export const fake = {
  fromIndex: (index: number): string => `epubcfi(/6/${(index + 1) * 2})`,
  toIndex: (path: Path | undefined): number => (path?.[path.length - 1]?.index ?? Number.NaN) / 2 - 1,
};

// The CFIs of elements of a document (the spine's items of a package give
// the spine steps of their sections).
export function fromElements(elements: Iterable<Element> | ArrayLike<Element>, filter?: NodeFilterFn): string[] {
  return Array.from(elements as ArrayLike<Element>, (el) => `epubcfi(${elementSteps(el, filter).join('')})`);
}

// The element a path names in `doc`: the element of its last element step
// (a run of text or an offset at its end names the element holding it), or
// null when the document has none. Takes a path, or the paths of a CFI (the
// first of them, in `doc`).
export function toElement(doc: Document, parts: Path | Parts, filter?: NodeFilterFn): Element | null {
  let path: unknown = parts;
  if (!Array.isArray(path)) path = (path as RangeParts | null)?.parent?.[0];
  else if (Array.isArray(path[0])) path = path[0];
  if (!Array.isArray(path)) return null;
  let node: Element | null = doc.documentElement;
  for (const step of path as Path) {
    if (!node) return null;
    if (step.index % 2 === 1) break;
    let child = childElement(node, step.index, filter);
    if (step.id && child?.getAttribute('id') !== step.id) child = doc.getElementById(step.id) ?? child;
    node = child;
  }
  return node;
}
