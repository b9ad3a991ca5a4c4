// The entities an XML document of a book declares in its doctype, bounded
// before the web view's parser sees them. That parser expands them in full
// on the page's thread: a few lines of entities that name each other ten
// times over grow into gigabytes, and the page hangs while they grow. A
// document whose entities would expand past the bound, that names itself
// through them, or that declares parameter or external entities keeps each
// of its general entities declared as empty text, and no other declaration:
// it parses, and what its entities stood for is left out (as an external
// entity, which the web view never loads, always was).

// The most characters a document's entity references may stand for in all.
export const ENTITY_EXPANSION_BOUND = 1 << 20;

const kNameRef = /&([A-Za-z_:][\w.:-]*);/g;
const kGeneral = /^<!ENTITY\s+([A-Za-z_:][\w.:-]*)\s+(?:"([^"]*)"|'([^']*)')\s*>$/;

// Where the doctype's internal subset lies: from its "[" to the "]" that
// closes it, or null for a document with none.
function internalSubset(text: string): { open: number; close: number } | null {
  const doctype = text.search(/<!DOCTYPE\b/i);
  if (doctype < 0) return null;
  const firstElement = text.slice(0, doctype).search(/<[A-Za-z_]/);
  if (firstElement >= 0) return null;
  let i = doctype + 9;
  let quote = '';
  for (; i < text.length; i++) {
    const c = text[i];
    if (quote) {
      if (c === quote) quote = '';
    } else if (c === '"' || c === "'") {
      quote = c;
    } else if (c === '[') {
      break;
    } else if (c === '>') {
      return null;
    }
  }
  const open = i;
  for (i = open + 1; i < text.length; i++) {
    const c = text[i];
    if (quote) {
      if (c === quote) quote = '';
    } else if (text.startsWith('<!--', i)) {
      const end = text.indexOf('-->', i + 4);
      if (end < 0) return null;
      i = end + 2;
    } else if (c === '"' || c === "'") {
      quote = c;
    } else if (c === ']') {
      return { open, close: i };
    }
  }
  return null;
}

// The declarations of the subset, each from "<!" to its ">".
function declarations(subset: string): string[] {
  const out: string[] = [];
  let start = -1;
  let quote = '';
  for (let i = 0; i < subset.length; i++) {
    const c = subset[i];
    if (quote) {
      if (c === quote) quote = '';
    } else if (start < 0 && subset.startsWith('<!--', i)) {
      const end = subset.indexOf('-->', i + 4);
      i = end < 0 ? subset.length : end + 2;
    } else if (start < 0 && subset.startsWith('<!', i)) {
      start = i;
    } else if (start >= 0 && (c === '"' || c === "'")) {
      quote = c;
    } else if (start >= 0 && c === '>') {
      out.push(subset.slice(start, i + 1));
      start = -1;
    }
  }
  return out;
}

// The values of the subset's general entities, each as its first
// declaration gives it; null when it declares a parameter or external entity.
function generalEntities(subset: string): Map<string, string> | null {
  const values = new Map<string, string>();
  for (const declaration of declarations(subset)) {
    if (!/^<!ENTITY\b/i.test(declaration)) continue;
    const general = kGeneral.exec(declaration.replace(/\s+/g, ' ').replace(/\s>$/, '>'));
    if (!general) return null;
    if (!values.has(general[1])) values.set(general[1], general[2] ?? general[3] ?? '');
  }
  return values;
}

// Whether the subset's entities may be kept: all general and internal, and
// their references in `body` expand to at most the bound.
function entitiesBounded(subset: string, body: string): boolean {
  const values = generalEntities(subset);
  if (!values) return false;
  if (values.size === 0) return true;
  const lengths = new Map<string, number>();
  const expanding = new Set<string>();
  const lengthOf = (name: string): number => {
    const known = lengths.get(name);
    if (known !== undefined) return known;
    if (expanding.has(name)) return Infinity;
    expanding.add(name);
    const value = values.get(name)!;
    let length = value.length;
    for (const ref of value.matchAll(kNameRef)) {
      if (values.has(ref[1])) length += lengthOf(ref[1]);
      if (length > ENTITY_EXPANSION_BOUND) break;
    }
    expanding.delete(name);
    lengths.set(name, length);
    return length;
  };
  let total = 0;
  for (const ref of body.matchAll(kNameRef)) {
    if (!values.has(ref[1])) continue;
    total += lengthOf(ref[1]);
    if (total > ENTITY_EXPANSION_BOUND) return false;
  }
  return true;
}

// The replacement text of each general entity the document declares in its
// doctype, as its parser reads it where the entity is named: character
// references in the value decoded, references to other entities kept. Null
// for a document that declares none.
export function declaredEntities(text: string): Map<string, string> | null {
  if (!/<!ENTITY/i.test(text)) return null;
  const subset = internalSubset(text);
  if (!subset) return null;
  const values = generalEntities(text.slice(subset.open + 1, subset.close));
  if (!values?.size) return null;
  for (const [name, value] of values) {
    const replacement = value.replace(/&#(?:x([0-9A-Fa-f]{1,6})|([0-9]{1,7}));/g, (whole, hex: string | undefined, decimal: string | undefined) => {
      const code = hex !== undefined ? parseInt(hex, 16) : Number(decimal);
      return code <= 0x10ffff ? String.fromCodePoint(code) : whole;
    });
    values.set(name, replacement);
  }
  return values;
}

// The document's text with its entities declared empty when they are not
// bounded; the text itself otherwise.
export function boundedEntities(text: string): string {
  if (!/<!ENTITY/i.test(text)) return text;
  const subset = internalSubset(text);
  if (!subset) return text;
  const declared = text.slice(subset.open + 1, subset.close);
  if (entitiesBounded(declared, text.slice(subset.close + 1))) return text;
  const names = new Set<string>();
  for (const declaration of declarations(declared)) {
    const general = /^<!ENTITY\s+([A-Za-z_:][\w.:-]*)\s/i.exec(declaration);
    if (general) names.add(general[1]);
  }
  const empty = Array.from(names, (name) => `<!ENTITY ${name} "">`).join('');
  return `${text.slice(0, subset.open + 1)}${empty}${text.slice(subset.close)}`;
}
