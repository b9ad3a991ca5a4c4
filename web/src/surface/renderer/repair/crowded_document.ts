// A content document of more elements than the web view can lay out in a
// few seconds is shown as a page that says so, as a broken one is. The web
// view parses, styles and lays out a section on the page's thread, the
// reader's bars and keys included: a million empty paragraphs (7 MB
// unpacked from a few kilobytes zipped) hold that thread for half a minute.
// Breaking a word into lines at the page's width costs the engine time
// square in the elements the word is made of (a word of 20,000 one-letter
// elements takes half a second, one of 150,000 held the reader for 40
// seconds, one of a million would take most of an hour). Its parsers check
// each attribute of an element against those before it: 20,000 attributes
// on one element parse at once, 200,000 held the page for minutes. All are
// judged from the document's text in one pass, before anything parses it,
// by what will be laid out: the elements an entity stands for count where
// it is named, and an element ends a word only when no style of the
// document may lay it out inline or take it out of the line.
import { declaredEntities } from './entity_bounds';

// The most elements a section may hold. A long chapter of prose holds a few
// thousand, but a converter that wraps every word in an element of its own
// (books made from scans) or a dictionary in one document reaches hundreds
// of thousands, which lay out in seconds; this many hold the page's thread
// for about ten, at worst.
export const MAX_SECTION_ELEMENTS = 500_000;
// What an element costs the web view beside a plain one, counted as that
// many elements toward the bound. Those the engine gives a tree of its own
// (a disclosure, a form control, a gauge) take some fifteen times a
// paragraph's memory: 100,000 <details> took 1.9 GB and 17 s to show where
// as many <div> took 0.56 GB and 5 s. A player takes as long to set up as
// some 150 paragraphs (30,000 held the page for a minute), and one with
// controls, which the engine builds of a script and a tree of their own,
// as much memory as 3,000 (300 took a gigabyte, 1,000 held the page until
// the reader's guard stopped it).
const kElementWeights = new Map([
  ['details', 15], ['input', 15], ['textarea', 15], ['select', 15], ['meter', 15], ['progress', 15], ['audio', 150], ['video', 150],
]);
const kPlayerWithControlsWeight = 3000;
const isPlayer = (name: string) => name === 'audio' || name === 'video';
// The most elements one word may run over, with no break opportunity
// (white space, a hyphen, a character of a script written without spaces)
// in its text between them.
export const MAX_WORD_ELEMENTS = 10_000;
// The most attributes one element may hold (a book's hold a few, a drawing's
// some dozens), and a document in all (two to each of as many elements as a
// section may hold; as many as this take the web view a second to lay out,
// and half a gigabyte).
export const MAX_ELEMENT_ATTRIBUTES = 1_000;
export const MAX_SECTION_ATTRIBUTES = 1_000_000;

export const DEFAULT_CROWDED_NOTICE = 'This part of the book is damaged and cannot be shown: it holds more elements than the reader can lay out.';

// The most style sheet text a document's elements are judged under (a
// book's is some tens of kilobytes); under more, any element may be laid
// out inline.
export const MAX_STYLE_TEXT = 2 * 1024 * 1024;

// A style sheet under which any element may be laid out inline, and no
// line broken between the letters of a script written without spaces: a
// document that passes under it passes under any styles.
export const EVERY_ELEMENT_INLINE: readonly string[] = ['* { display: inline; word-break: keep-all }'];

// Where a line may break in text: white space (the ideographic space
// included), hyphens, a zero-width space, and between the letters of the
// scripts written without spaces (Thai, Lao, Myanmar, Khmer, and from the
// CJK radicals on, surrogates included, which the BMP's other scripts do
// not reach), unless "word-break: keep-all" holds those together as words.
function breaks(c: number, keepAll: boolean): boolean {
  if (c <= 0x20) return true;
  if (c < 0x80) return c === 0x2d;
  if (c === 0xad || (c >= 0x2000 && c <= 0x200b) || c === 0x2010 || c === 0x3000) return true;
  return (
    !keepAll &&
    ((c >= 0x0e00 && c <= 0x109f) ||
      (c >= 0x1780 && c <= 0x17ff) ||
      (c >= 0x2e80 && c <= 0xdfff) ||
      (c >= 0xf900 && c <= 0xfaff) ||
      (c >= 0xff00 && c <= 0xffef))
  );
}

// Elements at whose edges a word ends unless the book styles them inline
// (blocks, cells, line breaks, pictures): a table of figures or a run of
// empty paragraphs written without white space is no long word.
const kBreakingNames = new Set([
  'address', 'article', 'aside', 'blockquote', 'body', 'br', 'caption', 'dd', 'div', 'dl', 'dt', 'figcaption', 'figure',
  'footer', 'h1', 'h2', 'h3', 'h4', 'h5', 'h6', 'head', 'header', 'hr', 'html', 'image', 'img', 'li', 'main', 'nav', 'ol',
  'p', 'pre', 'section', 'svg', 'table', 'tbody', 'td', 'tfoot', 'th', 'thead', 'title', 'tr', 'ul',
]);
const kLongestBreakingName = 32;
const localName = (name: string) => name.slice(name.indexOf(':') + 1).toLowerCase();
const isNameEnd = (c: number) => c <= 0x20 || c === 0x2f || c === 0x3e;
const isNameStart = (c: number) => (c >= 0x41 && c <= 0x5a) || (c >= 0x61 && c <= 0x7a) || c === 0x5f || c === 0x3a || c >= 0x80;

// The display values that lay an element out as a block (and so end the
// words around it); any other, "inline", "contents", "none", a keyword
// that defers to another rule or a variable, may not.
const kBlockDisplays = new Set([
  'block', 'list-item', 'flow', 'flow-root', 'table', 'table-row-group', 'table-header-group', 'table-footer-group', 'table-row',
  'table-cell', 'table-column-group', 'table-column', 'table-caption', 'flex', 'grid', '-webkit-box', '-webkit-flex', '-moz-box',
]);
// Whether the declarations of a rule may keep its element from ending the
// words around it: a display that is not a block's, "all", which may reset
// it to inline, or a float or an absolute place, which take the element
// out of the line while the words around it go on.
function declaresInline(declarations: string): boolean {
  if (/(?:^|[;{\s])all\s*:/i.test(declarations)) return true;
  if (/(?:^|[;{\s])(?:float\s*:(?!\s*none\s*(?:!\s*important\s*)?(?:;|}|$))\s*\S|position\s*:\s*(?:absolute|fixed))/i.test(declarations)) return true;
  for (const m of declarations.matchAll(/(?:^|[;{\s])display\s*:\s*([^;}]*)/gi)) {
    const words = m[1].toLowerCase().replace(/!\s*important/, '').trim().split(/\s+/);
    if (!words.every((w) => kBlockDisplays.has(w))) return true;
  }
  return false;
}

// The part of a selector that names the element it styles: its last
// compound, by name, classes and ids (attributes and pseudo-classes, which
// only narrow it, are left out). Null for a selector of a pseudo-element,
// which styles no element's own box.
interface Subject {
  name: string | null;
  classes: string[];
  ids: string[];
}
const kPseudoElement = /::|:(?:before|after|first-line|first-letter)\b/i;
function subjectOf(selector: string): Subject | null {
  // brackets and parentheses hold no part of the subject's own name
  let flat = '';
  let depth = 0;
  for (const c of selector) {
    if (c === '(' || c === '[') depth++;
    else if ((c === ')' || c === ']') && depth > 0) depth--;
    else if (depth === 0) flat += c;
  }
  const compound = flat.trim().split(/[\s>+~]+/).pop() ?? '';
  if (kPseudoElement.test(compound)) return null;
  // an escaped name may be any name
  if (compound.includes('\\')) return kAnySubject;
  const head = /^(?:[\w-]*\|)?([A-Za-z_][\w-]*)/.exec(compound);
  return {
    name: head ? head[1].toLowerCase() : null,
    classes: Array.from(compound.matchAll(/\.([\w-]+)/g), (m) => m[1]),
    ids: Array.from(compound.matchAll(/#([\w-]+)/g), (m) => m[1]),
  };
}

// The end of the block whose "{" is at `open`, past strings, escapes and
// nested blocks; the text's length when it never closes.
export function blockEnd(css: string, open: number): number {
  let depth = 0;
  for (let i = open; i < css.length; i++) {
    const c = css[i];
    if (c === '\\') i++;
    else if (c === '"' || c === "'") {
      for (i++; i < css.length && css[i] !== c && css[i] !== '\n'; i++) if (css[i] === '\\') i++;
    } else if (c === '{') depth++;
    else if (c === '}' && --depth === 0) return i;
  }
  return css.length;
}

function withoutComments(css: string): string {
  let out = '';
  let at = 0;
  for (;;) {
    const open = css.indexOf('/*', at);
    if (open < 0) return out + css.slice(at);
    out += css.slice(at, open) + ' ';
    const close = css.indexOf('*/', open + 2);
    if (close < 0) return out;
    at = close + 2;
  }
}

// The at-rules whose blocks hold rules that style elements.
export const GROUPING_RULE = /^@(?:media|supports|document|-moz-document|layer|container|scope)\b/i;

// How deep grouping rules are read; rules nested deeper may style anything.
const kDeepestGrouping = 8;
const kAnySubject: Subject = { name: null, classes: [], ids: [] };

// The subjects of the rules of `css` that may lay their elements out inline.
function inlineSubjects(css: string, out: Subject[], depth = 0): void {
  const text = withoutComments(css);
  let at = 0;
  while (at < text.length) {
    const open = text.indexOf('{', at);
    if (open < 0) return;
    const end = blockEnd(text, open);
    const prelude = text.slice(at, open).replace(/^[\s;}]*(?:@(?:import|charset|namespace)\b[^;]*;[\s;]*)*/i, '').trim();
    const body = text.slice(open + 1, end);
    if (prelude.startsWith('@')) {
      if (!GROUPING_RULE.test(prelude)) {
        // other at-rules style no element
      } else if (depth < kDeepestGrouping) inlineSubjects(body, out, depth + 1);
      else if (declaresInline(body)) out.push(kAnySubject);
    } else if (declaresInline(body)) {
      for (const selector of splitSelectors(prelude)) {
        const subject = subjectOf(selector);
        if (subject) out.push(subject);
      }
    }
    at = end + 1;
  }
}

// A selector list split at its commas, not at those between parentheses.
export function splitSelectors(list: string): string[] {
  const out: string[] = [];
  let depth = 0;
  let from = 0;
  for (let i = 0; i < list.length; i++) {
    const c = list[i];
    if (c === '(' || c === '[') depth++;
    else if ((c === ')' || c === ']') && depth > 0) depth--;
    else if (c === ',' && depth === 0) {
      out.push(list.slice(from, i));
      from = i + 1;
    }
  }
  out.push(list.slice(from));
  return out;
}

// The rules of a document's styles that may lay one of its elements out
// inline, looked up by the element's name, one of its classes or its id.
// Past a few rules of a class or id, any element of that class or id may
// be; past many in all, any element may be (a book's styles lay a few
// kinds of element out inline, not thousands).
const kMostRulesOfAKey = 16;
const kMostRules = 1_000;
class InlineRules {
  // Names any element of which may be inline ('' for any name).
  private readonly names = new Set<string>();
  private readonly byClass = new Map<string, Subject[]>();
  private readonly byId = new Map<string, Subject[]>();
  // Names some element of which was styled inline by its own attribute.
  readonly styledInline = new Set<string>();

  constructor(sheets: readonly string[]) {
    const subjects: Subject[] = [];
    if (sheets.reduce((sum, sheet) => sum + sheet.length, 0) > MAX_STYLE_TEXT) subjects.push(kAnySubject);
    else for (const sheet of sheets) inlineSubjects(sheet, subjects);
    if (subjects.length > kMostRules) subjects.splice(0, subjects.length, kAnySubject);
    const add = (map: Map<string, Subject[]>, key: string, subject: Subject, broad: Subject) => {
      const list = map.get(key) ?? [];
      if (list.length < kMostRulesOfAKey) list.push(subject);
      else list.splice(0, list.length, broad);
      map.set(key, list);
    };
    for (const subject of subjects) {
      if (subject.classes.length) add(this.byClass, subject.classes[0], subject, { name: null, classes: [subject.classes[0]], ids: [] });
      else if (subject.ids.length) add(this.byId, subject.ids[0], subject, { name: null, classes: [], ids: [subject.ids[0]] });
      else this.names.add(subject.name ?? '');
    }
  }

  // Whether some element of this name may be laid out inline.
  mayNameBeInline(name: string): boolean {
    return this.names.has(name) || this.names.has('') || this.byClass.size > 0 || this.byId.size > 0 || this.styledInline.has(name);
  }

  // Whether the element of this name, classes and id may be laid out inline.
  mayBeInline(name: string, classes: string | null, id: string | null): boolean {
    if (this.names.has(name) || this.names.has('')) return true;
    if (!this.byClass.size && !this.byId.size) return false;
    const own = new Set((classes ?? '').split(/\s+/));
    const matches = (subject: Subject) =>
      (subject.name === null || subject.name === name) && subject.classes.every((c) => own.has(c)) && subject.ids.every((i) => i === id);
    for (const c of own) if (this.byClass.get(c)?.some(matches)) return true;
    return id !== null && !!this.byId.get(id)?.some(matches);
  }
}

// The text of the document's own style elements.
const kStyleStart = /<(?:[A-Za-z_][\w.-]*:)?style\b/gi;
const kStyleEnd = /<\/(?:[A-Za-z_][\w.-]*:)?style\s*>/gi;
function ownStyleSheets(text: string): string[] {
  const out: string[] = [];
  kStyleStart.lastIndex = 0;
  for (let start = kStyleStart.exec(text); start; start = kStyleStart.exec(text)) {
    const open = text.indexOf('>', kStyleStart.lastIndex);
    if (open < 0) break;
    kStyleEnd.lastIndex = open + 1;
    const end = kStyleEnd.exec(text);
    out.push(text.slice(open + 1, end ? end.index : text.length).replace(/<!\[CDATA\[|\]\]>/g, ''));
    if (!end) break;
    kStyleStart.lastIndex = kStyleEnd.lastIndex;
  }
  return out;
}

// The addresses of the style sheets a document links (link elements and
// xml-stylesheet instructions) and its style elements import.
export function styleSheetLinks(text: string): string[] {
  const out: string[] = [];
  const attribute = (tag: string, name: string) => new RegExp(`\\s${name}\\s*=\\s*(?:"([^"]*)"|'([^']*)'|([^\\s>]+))`, 'i').exec(tag);
  for (const start of text.matchAll(/<(?:[A-Za-z_][\w.-]*:)?link\b|<\?xml-stylesheet\b/gi)) {
    const close = text.indexOf('>', start.index);
    if (close < 0) break;
    const tag = text.slice(start.index, close + 1);
    const rel = attribute(tag, 'rel');
    if (tag.startsWith('<?') || (rel && /(?:^|\s)stylesheet(?:\s|$)/i.test(rel[1] ?? rel[2] ?? rel[3] ?? ''))) {
      const href = attribute(tag, 'href');
      if (href) out.push(href[1] ?? href[2] ?? href[3] ?? '');
    }
  }
  if (/@import/i.test(text)) for (const sheet of ownStyleSheets(text)) out.push(...cssImports(sheet));
  return out;
}

// The addresses a style sheet imports.
export function cssImports(css: string): string[] {
  return Array.from(withoutComments(css).matchAll(/@import\s+(?:url\(\s*)?(?:"([^"]*)"|'([^']*)'|([^\s)"';]+))/gi), (m) => m[1] ?? m[2] ?? m[3] ?? '');
}

interface Tally {
  elements: number;
  attributes: number;
  // The most attributes one of its elements holds.
  mostAttributes: number;
}

// The elements and attributes each entity the document declares stands for,
// those of the entities it names in turn included.
function entityTallies(text: string): Map<string, Tally> | null {
  const values = declaredEntities(text);
  if (!values) return null;
  const tallies = new Map<string, Tally>();
  const none: Tally = { elements: 0, attributes: 0, mostAttributes: 0 };
  const tallyOf = (name: string): Tally => {
    const known = tallies.get(name);
    if (known) return known;
    tallies.set(name, none);  // an entity that names itself stands for nothing more
    const value = values.get(name)!;
    const own = scan(value, { elements: Infinity, word: Infinity }, new InlineRules([]), false, null);
    const tally = { elements: own.elements, attributes: own.attributes, mostAttributes: own.mostAttributes };
    for (const ref of value.matchAll(/&([A-Za-z_:][\w.:-]*);/g)) {
      if (!values.has(ref[1])) continue;
      const inner = tallyOf(ref[1]);
      tally.elements += inner.elements;
      tally.attributes += inner.attributes;
      tally.mostAttributes = Math.max(tally.mostAttributes, inner.mostAttributes);
    }
    tallies.set(name, tally);
    return tally;
  };
  for (const name of values.keys()) tallyOf(name);
  return tallies;
}

// The elements whose text the HTML parser reads as text, up to their end tag.
const kRawTextNames = new Set(['iframe', 'noembed', 'noframes', 'noscript', 'plaintext', 'script', 'style', 'textarea', 'title', 'xmp']);
// The tags of HTML's own that end a drawing or a formula.
const kForeignBreakouts = new Set([
  'b', 'big', 'blockquote', 'body', 'br', 'center', 'code', 'dd', 'div', 'dl', 'dt', 'em', 'embed', 'font', 'h1', 'h2', 'h3', 'h4', 'h5', 'h6',
  'head', 'hr', 'i', 'img', 'li', 'listing', 'menu', 'meta', 'nobr', 'ol', 'p', 'pre', 'ruby', 's', 'small', 'span', 'strong', 'strike',
  'sub', 'sup', 'table', 'tt', 'u', 'ul', 'var',
]);
const rawTextEnds = new Map<string, RegExp>();
// Where the raw text of the element `name` that starts at `from` ends: at
// its end tag (or, for plaintext, nowhere).
function rawTextEnd(text: string, name: string, from: number): number {
  if (name === 'plaintext') return text.length;
  let end = rawTextEnds.get(name);
  if (!end) rawTextEnds.set(name, (end = new RegExp(`</${name}[\\s/>]`, 'gi')));
  end.lastIndex = from;
  const found = end.exec(text);
  return found ? found.index : text.length;
}

// Where the HTML parser ends a comment.
const kHTMLCommentEnd = /--!?>/g;

interface Limits {
  elements: number;
  word: number;
}

interface Scanned extends Tally {
  report: string | null;
}

const count = (k: number) => k.toLocaleString('en-US');

// The document's markup tallied in one pass, up to the first bound it
// passes. `html`: the text is read as the HTML parser reads it (whose
// comments, processing instructions and declarations end at their first
// ">", and which knows no CDATA section), else as XML.
function scan(text: string, limits: Limits, rules: InlineRules, html: boolean, entities: Map<string, Tally> | null, keepAll = false): Scanned {
  let elements = 0;
  let attributes = 0;
  let mostAttributes = 0;
  let word = 0;
  let longest = 0;
  // How deep the HTML parser reads in a drawing or a formula.
  let foreign = 0;
  // How deep the scan is in drawings, and in the HTML content they hold:
  // a drawing's shapes are no text, and run into no word (a map of tens of
  // thousands of paths is one picture in its line).
  let drawings = 0;
  let drawnContent = 0;
  const n = text.length;
  const done = (report: string | null): Scanned => ({ elements, attributes, mostAttributes, report });
  const overAttributes = (): string | null => {
    if (mostAttributes > MAX_ELEMENT_ATTRIBUTES) return `an element holds ${count(mostAttributes)} attributes, more than the ${count(MAX_ELEMENT_ATTRIBUTES)} an element may hold`;
    if (attributes > MAX_SECTION_ATTRIBUTES) return `it holds more than the ${count(MAX_SECTION_ATTRIBUTES)} attributes a part may hold`;
    return null;
  };
  // Whether an element that counts as many has been met.
  let weighed = false;
  const overElements = () =>
    elements > limits.elements ? `it holds more than the ${count(limits.elements)} elements a part may hold${weighed ? ', counted by what they cost' : ''}` : null;
  const toTagEnd = (from: number) => {
    const at = text.indexOf('>', from);
    return at < 0 ? n : at + 1;
  };
  const pastQuotes = (from: number) => {
    let quote = 0;
    let k = from;
    for (; k < n; k++) {
      const t = text.charCodeAt(k);
      if (quote) {
        if (t === quote) quote = 0;
      } else if (t === 0x22 || t === 0x27) quote = t;
      else if (t === 0x3e) break;
    }
    return k + 1;
  };
  const skipTo = (end: string, from: number) => {
    const at = text.indexOf(end, from);
    return at < 0 ? n : at + end.length;
  };
  let i = 0;
  while (i < n) {
    const c = text.charCodeAt(i);
    if (c !== 0x3c) {
      if (c === 0x26 && entities) {
        let semi = i + 1;
        while (semi < n && semi - i < 128 && text.charCodeAt(semi) !== 0x3b && text.charCodeAt(semi) > 0x20) semi++;
        const entity = text.charCodeAt(semi) === 0x3b ? entities.get(text.slice(i + 1, semi)) : undefined;
        if (entity) {
          elements += entity.elements;
          attributes += entity.attributes;
          mostAttributes = Math.max(mostAttributes, entity.mostAttributes);
          word += entity.elements;
          if (word > longest) longest = word;
          const over = overElements() ?? overAttributes();
          if (over) return done(over);
        }
      } else if (!entities && (word === 0 || breaks(c, keepAll))) {
        // Text counts only by whether it ends the word it is in: once it
        // has (or no word runs), the rest of it up to the next tag changes
        // nothing, and the scan goes on there.
        word = 0;
        const tag = text.indexOf('<', i + 1);
        i = tag < 0 ? n : tag;
        continue;
      } else if (breaks(c, keepAll)) word = 0;
      i++;
      continue;
    }
    const next = text.charCodeAt(i + 1);
    if (text.startsWith('<!--', i)) {
      if (html) {
        // "<!-->", "<!--->" and "--!>" end a comment there too
        if (text.startsWith('>', i + 4) || text.startsWith('->', i + 4)) {
          i = toTagEnd(i + 4);
          continue;
        }
        kHTMLCommentEnd.lastIndex = i + 4;
        const end = kHTMLCommentEnd.exec(text);
        i = end ? end.index + end[0].length : n;
      } else i = skipTo('-->', i + 4);
      continue;
    }
    if (!html && text.startsWith('<![CDATA[', i)) {
      const close = text.indexOf(']]>', i + 9);
      const stop = close < 0 ? n : close;
      for (let k = i + 9; k < stop; k++) if (breaks(text.charCodeAt(k), keepAll)) word = 0;
      i = stop + 3;
      continue;
    }
    if (next === 0x3f) {
      i = html ? toTagEnd(i + 2) : skipTo('?>', i + 2);
      continue;
    }
    const closing = next === 0x2f;
    const nameStart = closing ? i + 2 : i + 1;
    if (!isNameStart(text.charCodeAt(nameStart))) {
      // As HTML reads it: "<" before anything but a name is text, "</" and
      // "<!" before one open a bogus comment. As XML: a declaration, read
      // to its end past its quoted literals.
      if (html) i = closing || next === 0x21 ? toTagEnd(i + 2) : i + 1;
      else i = pastQuotes(i + 1);
      continue;
    }
    let nameEnd = nameStart;
    while (nameEnd < n && !isNameEnd(text.charCodeAt(nameEnd))) nameEnd++;
    const name = nameEnd - nameStart <= kLongestBreakingName ? localName(text.slice(nameStart, nameEnd)) : '';
    const breaking = kBreakingNames.has(name);
    // The attributes, as the HTML parser reads them (XML reads those of a
    // well-formed tag alike): a name, then "=" and a quoted value or one
    // up to white space or ">".
    let held = 0;
    let classes: string | null = null;
    let id: string | null = null;
    let style: string | null = null;
    const player = isPlayer(name);
    let controls = false;
    let j = nameEnd;
    while (j < n) {
      let t = text.charCodeAt(j);
      if (t <= 0x20 || t === 0x2f) {
        j++;
        continue;
      }
      if (t === 0x3e) break;
      const attributeStart = j;
      do t = text.charCodeAt(++j);
      while (j < n && t > 0x20 && t !== 0x2f && t !== 0x3e && t !== 0x3d);
      const attributeEnd = j;
      held++;
      if (player && attributeEnd - attributeStart === 8 && text.slice(attributeStart, attributeEnd).toLowerCase() === 'controls') controls = true;
      while (j < n && text.charCodeAt(j) <= 0x20) j++;
      if (text.charCodeAt(j) !== 0x3d) continue;
      j++;
      while (j < n && text.charCodeAt(j) <= 0x20) j++;
      const quote = text.charCodeAt(j);
      let valueStart: number;
      let valueEnd: number;
      if (quote === 0x22 || quote === 0x27) {
        valueStart = j + 1;
        valueEnd = text.indexOf(String.fromCharCode(quote), valueStart);
        if (valueEnd < 0) valueEnd = n;
        j = valueEnd + 1;
      } else {
        valueStart = j;
        while (j < n && text.charCodeAt(j) > 0x20 && text.charCodeAt(j) !== 0x3e) j++;
        valueEnd = j;
      }
      if (breaking && attributeEnd - attributeStart <= 5) {
        const attribute = text.slice(attributeStart, attributeEnd).toLowerCase();
        if (attribute === 'class') classes = text.slice(valueStart, valueEnd);
        else if (attribute === 'id') id = text.slice(valueStart, valueEnd);
        else if (attribute === 'style') style = text.slice(valueStart, valueEnd);
      }
    }
    i = j + 1;
    attributes += held;
    if (held > mostAttributes) mostAttributes = held;
    if (closing) {
      if (html && foreign > 0 && (name === 'svg' || name === 'math')) foreign--;
      if (name === 'svg' && drawings > 0) drawings--;
      else if (name === 'foreignobject' && drawnContent > 0) drawnContent--;
      const over = overAttributes();
      if (over) return done(over);
      if (breaking && !rules.mayNameBeInline(name)) word = 0;
      continue;
    }
    const weight = controls ? kPlayerWithControlsWeight : (kElementWeights.get(name) ?? 1);
    if (weight > 1) weighed = true;
    elements += weight;
    const over = overElements() ?? overAttributes();
    if (over) return done(over);
    const selfClosed = text.charCodeAt(j - 1) === 0x2f;
    if (name === 'svg' && !selfClosed) drawings++;
    else if (name === 'foreignobject' && drawings > drawnContent && !selfClosed) drawnContent++;
    if (html) {
      // The HTML parser reads the text of a raw text element up to its end
      // tag as text, but in a drawing or a formula, where it is markup
      // (until a tag of HTML's own ends those).
      if (name === 'svg' || name === 'math') {
        if (text.charCodeAt(j - 1) !== 0x2f) foreign++;
      } else if (foreign > 0 && kForeignBreakouts.has(name)) foreign = drawings = drawnContent = 0;
      else if (foreign === 0 && kRawTextNames.has(name)) {
        i = rawTextEnd(text, name, i);
        continue;
      }
    }
    let inline = !breaking;
    if (breaking && style !== null && declaresInline(style)) {
      rules.styledInline.add(name);
      inline = true;
    } else if (breaking) inline = rules.mayBeInline(name, classes, id);
    if (!inline || drawings > drawnContent) word = 0;
    else if (++word > longest) longest = word;
  }
  if (longest > limits.word) return done(`a word of its text runs over ${count(longest)} elements, more than the ${count(limits.word)} a word may run over`);
  return done(null);
}

const kKeepAll = /word-break\s*:\s*keep-all/i;

// Why the document's text holds more than can be laid out, in a line; null
// when it does not. Start tags and their attributes are counted, those an
// entity stands for where it is named; comments, processing instructions,
// declarations and CDATA sections are skipped (a CDATA section's text
// counts as text), quoted attribute values are read whole. `sheets`: the
// text of the style sheets the document links, beside its own style
// elements and attributes. `html`: the document is read by the HTML parser.
export function crowdingReport(text: string, sheets: readonly string[] = [], html = false): string | null {
  const rules = new InlineRules(/display|float|position|\ball\s*:/i.test(text) ? [...sheets, ...ownStyleSheets(text)] : sheets);
  // a style of the document or its sheets that keeps such words whole
  const keepAll = [text, ...sheets].some((t) => kKeepAll.test(t));
  return scan(text, { elements: MAX_SECTION_ELEMENTS, word: MAX_WORD_ELEMENTS }, rules, html, entityTallies(text), keepAll).report;
}

// Why a document that is parsed but not laid out (a package, a navigation
// document) holds more attributes than can be parsed, in a line; null when
// it does not.
export function attributeCrowding(text: string): string | null {
  return scan(text, { elements: Infinity, word: Infinity }, new InlineRules([]), false, entityTallies(text)).report;
}

// The report of `crowdingReport` under the document's style sheets, which
// are only asked for when they matter: when the document would be crowded
// were every element laid out inline.
export async function judgeCrowding(text: string, html: boolean, sheets: () => Promise<string[]>): Promise<string | null> {
  if (crowdingReport(text, EVERY_ELEMENT_INLINE, html) === null) return null;
  return crowdingReport(text, await sheets(), html);
}
