// The font policy over a section's document: the user's font family,
// weight offset and font scale put over the book's own styles, optionally
// keeping the fonts the book embeds and local stand-ins for the fonts it
// names. The book's sheets are read through the CSSOM; what the policy
// derives from them goes into style elements of the reader's own, and
// inline values it replaces are remembered so that they can be restored.
import { fontFamilyCandidates, isReaderOwnStyle, loadLocalFontFace, registerPolicyStyleId, unquoteFamily, wrapInDefaultsLayer } from './font_policy';
import { snapFontWeightOffset } from './font_weight_offset';
import { isResourceServerAddress } from '../source/native_source';

export interface FontPolicyOptions {
  styleId: string;
  baseCss?: string;
  userFamily: string;
  serifFamily?: string;
  sansFamily?: string;
  preservePublicationFonts: boolean;
  fontWeightOffset?: number;
}

type FontProperty = 'font-family' | 'font-weight' | 'font-size';

interface InlineValue {
  value: string;
  priority: string;
}

// A style rule of the book with the text that rebuilds its context
// (media, supports, layer, container blocks and imports around it).
interface WalkedRule {
  style: CSSStyleDeclaration;
  selector: string;
  wrap: (css: string) => string;
  sheet: number;
}

interface FontFaceEntry {
  style: CSSStyleDeclaration;
  base: string;
  owner: Element | null;
}

interface PublicationRules {
  sourceText: string;
  styleRules: WalkedRule[];
  fontFaces: FontFaceEntry[];
  // Namespace rules by publication sheet, for sheets that hold any.
  namespaces: Map<number, string>;
}

interface Part {
  // Rules by the publication sheet they come from; -1 for rules of no sheet.
  bySheet: Map<number, string[]>;
  inline: Array<{ el: ElementCSSInlineStyle & Element; property: FontProperty; value: string }>;
}

interface PolicyState {
  el: HTMLStyleElement;
  extras: HTMLStyleElement[];
  baseCss: string;
  userFamily: string;
  key: string;
  preserve: boolean;
  offset: number;
  sourceText: string;
  text: string;
  family?: { inputs: string; part: Part };
  weight?: { inputs: string; part: Part };
  size?: { inputs: string; part: Part };
}

interface DocumentState {
  policies: Map<string, PolicyState>;
  // The book's own inline values of every element the policy changed.
  replaced: Map<Element, Map<FontProperty, InlineValue>>;
  localFonts: Map<string, string>;
  localFontsReady?: Promise<void>;
  keywordSizes: Map<string, string | null>;
}

const documents = new WeakMap<Document, DocumentState>();

function stateOf(doc: Document): DocumentState {
  let state = documents.get(doc);
  if (!state) {
    state = { policies: new Map(), replaced: new Map(), localFonts: new Map(), keywordSizes: new Map() };
    documents.set(doc, state);
  }
  return state;
}

const normalise = (name: string) => unquoteFamily(name).toLowerCase();

// The items of a font-family list: quoted strings or runs without commas.
export function splitFamilyList(list: string): string[] {
  const items: string[] = [];
  const re = /\s*("(?:[^"\\]|\\.)*"|'(?:[^'\\]|\\.)*'|[^,]+)\s*(?:,|$)/g;
  for (let m = re.exec(list); m && m[0]; m = re.exec(list)) {
    const item = m[1].trim();
    if (item) items.push(item);
  }
  return items;
}

// Rules are told apart by their members: constructors belong to the
// section document's own realm, so instanceof does not work across frames.
const isStyleRule = (rule: CSSRule): rule is CSSStyleRule => 'selectorText' in rule && 'style' in rule;
const isImportRule = (rule: CSSRule): rule is CSSImportRule => 'styleSheet' in rule && 'href' in rule;
const isFontFaceRule = (rule: CSSRule): rule is CSSFontFaceRule => rule.type === 5 || rule.constructor?.name === 'CSSFontFaceRule';
const isNamespaceRule = (rule: CSSRule) => rule.type === 10 || rule.constructor?.name === 'CSSNamespaceRule';
const isGroupingRule = (rule: CSSRule): rule is CSSGroupingRule => 'cssRules' in rule;

function mediaOf(list: MediaList | null | undefined): string {
  const text = list?.mediaText?.trim() ?? '';
  return text && text.toLowerCase() !== 'all' ? text : '';
}

function cssRulesOf(sheet: CSSStyleSheet): CSSRuleList | null {
  try {
    return sheet.cssRules;
  } catch {
    return null;
  }
}

// The book's sheets in document order, by the elements that own them.
export function publicationSheets(doc: Document): CSSStyleSheet[] {
  const sheets: CSSStyleSheet[] = [];
  for (const el of Array.from(doc.querySelectorAll('style, link'))) {
    const sheet = (el as HTMLStyleElement | HTMLLinkElement).sheet as CSSStyleSheet | null;
    if (sheet && !sheet.disabled && !isReaderOwnStyle(el)) sheets.push(sheet);
  }
  return sheets;
}

function readPublicationRules(doc: Document): PublicationRules {
  const out: PublicationRules = { sourceText: '', styleRules: [], fontFaces: [], namespaces: new Map() };
  const texts: string[] = [];
  const seen = new Set<CSSStyleSheet>();
  const walk = (sheet: CSSStyleSheet, wrap: (css: string) => string, index: number, owner: Element | null) => {
    const rules = cssRulesOf(sheet);
    if (!rules) {
      texts.push(sheet.href ?? '');
      return;
    }
    const base = sheet.href ?? doc.baseURI;
    for (const rule of Array.from(rules)) {
      if (isStyleRule(rule)) {
        out.styleRules.push({ style: rule.style, selector: rule.selectorText, wrap, sheet: index });
        texts.push(wrap(rule.cssText));
      } else if (isImportRule(rule)) {
        const imported = rule.styleSheet;
        if (!imported || seen.has(imported)) continue;
        seen.add(imported);
        const media = mediaOf(rule.media);
        const supports = ((rule as { supportsText?: string | null }).supportsText ?? '').trim();
        const layer = (rule as { layerName?: string | null }).layerName;
        const inner = (css: string) => {
          let text = media ? `@media ${media}{${css}}` : css;
          if (supports) text = `@supports ${/^[(\w-]+\(|^\(/.test(supports) ? supports : `(${supports})`}{${text}}`;
          if (layer != null) text = `@layer${layer ? ` ${layer}` : ''}{${text}}`;
          return wrap(text);
        };
        walk(imported, inner, index, owner);
      } else if (isFontFaceRule(rule)) {
        out.fontFaces.push({ style: rule.style, base, owner });
        texts.push(wrap(rule.cssText));
      } else if (isNamespaceRule(rule)) {
        out.namespaces.set(index, (out.namespaces.get(index) ?? '') + rule.cssText);
        texts.push(rule.cssText);
      } else if (isGroupingRule(rule)) {
        const text = rule.cssText;
        const prelude = text.slice(0, text.indexOf('{')).trim();
        const inner = (css: string) => wrap(`${prelude}{${css}}`);
        const group = { cssRules: rule.cssRules, href: sheet.href } as unknown as CSSStyleSheet;
        walk(group, inner, index, owner);
      } else {
        texts.push(wrap(rule.cssText));
      }
    }
  };
  publicationSheets(doc).forEach((sheet, index) => {
    const media = mediaOf(sheet.media);
    walk(sheet, (css) => (media ? `@media ${media}{${css}}` : css), index, (sheet.ownerNode as Element | null) ?? null);
  });
  out.sourceText = texts.join('\n');
  return out;
}

// The src of a font-face rule; read from the text of its style element
// when the rule object does not give it.
function fontFaceSource(face: FontFaceEntry, family: string): string {
  const src = face.style.getPropertyValue('src');
  if (src) return src;
  const text = face.owner?.textContent ?? '';
  const blocks = text.match(/@font-face\s*\{[^}]*\}/gi) ?? [];
  return blocks
    .filter((block) => {
      const m = /font-family\s*:\s*([^;}]+)/i.exec(block);
      return m && normalise(m[1]) === family;
    })
    .map((block) => /src\s*:\s*([^;}]+)/i.exec(block)?.[1] ?? '')
    .join(',');
}

const urlsOf = (src: string) => Array.from(src.matchAll(/url\(\s*(?:"([^"]*)"|'([^']*)'|([^)\s]*))\s*\)/gi), (m) => m[1] ?? m[2] ?? m[3] ?? '');
const localsOf = (src: string) => Array.from(src.matchAll(/local\(\s*(?:"([^"]*)"|'([^']*)'|([^)]*?))\s*\)/gi), (m) => (m[1] ?? m[2] ?? m[3] ?? '').trim()).filter(Boolean);

// Whether a font source address is one of the book's own files.
export function isEmbeddedFontAddress(address: string, base: string, doc: Document): boolean {
  let url: URL;
  try {
    url = new URL(address, base);
  } catch {
    return false;
  }
  if (url.protocol === 'data:' || url.protocol === 'blob:') return true;
  if (url.protocol === 'file:' || url.protocol === 'brindlequay-user-font:') return false;
  if (isResourceServerAddress(url)) return true;
  let own: URL | null = null;
  try {
    own = new URL(doc.URL);
  } catch {
    own = null;
  }
  return !!own && own.origin === url.origin && own.protocol === url.protocol && !url.pathname.includes('/src/assets/') && !url.pathname.includes('/res/font/');
}

function embeddedFamilies(rules: PublicationRules, doc: Document): Set<string> {
  const families = new Set<string>();
  for (const face of rules.fontFaces) {
    const family = normalise(face.style.getPropertyValue('font-family'));
    if (!family) continue;
    if (urlsOf(fontFaceSource(face, family)).some((u) => isEmbeddedFontAddress(u, face.base, doc))) families.add(family);
  }
  return families;
}

const KEEP_VALUES = new Set(['inherit', 'unset', 'revert', 'revert-layer']);

export interface FamilyMapping {
  userFamily: string;
  serifFamily: string;
  sansFamily: string;
  preserve: boolean;
  embedded: Set<string>;
  localFonts: Map<string, string>;
}

// A book's font-family list as the policy writes it.
export function mapFamilyList(list: string, m: FamilyMapping): string {
  const items = splitFamilyList(list);
  const lowered = items.map(normalise);
  const sans = lowered.indexOf('sans-serif');
  const serif = lowered.indexOf('serif');
  let fallback = sans >= 0 && (serif < 0 || sans < serif) ? m.sansFamily : serif >= 0 ? m.serifFamily : m.userFamily;
  if (!m.preserve) return fallback;
  // Code set in the book's monospace stays monospace while its fonts are kept.
  const mono = lowered.indexOf('monospace');
  if (mono >= 0 && (sans < 0 || mono < sans) && (serif < 0 || mono < serif)) fallback = 'monospace';
  // So are formulas the book sets in a face for mathematics.
  if (lowered.some((item) => item === 'math' || /\bmath\b/.test(item))) fallback = MATH_FAMILIES;
  if (KEEP_VALUES.has(list.trim().toLowerCase())) return list.trim();
  const out: string[] = [];
  for (const item of items) if (m.embedded.has(normalise(item))) out.push(item.trim());
  for (const item of items) {
    const local = m.localFonts.get(normalise(item));
    if (local) out.push(local);
  }
  out.push(fallback);
  return Array.from(new Set(out)).join(',');
}

function addRule(part: Part, sheet: number, css: string): void {
  const list = part.bySheet.get(sheet);
  if (list) list.push(css);
  else part.bySheet.set(sheet, [css]);
}

const inlineElements = (doc: Document) => Array.from(doc.querySelectorAll('[style]')) as Array<ElementCSSInlineStyle & Element>;

// Faces drawn for mathematics (with the tables that stretch brackets, roots
// and sums and set limits), of which the web view takes the first it has: in
// a text face its formulas lose their large operators and true minus signs.
export const MATH_FAMILIES = '"STIX Two Math","Latin Modern Math","Libertinus Math","DejaVu Math TeX Gyre","Cambria Math","Noto Sans Math",math';

function familyPart(doc: Document, rules: PublicationRules, m: FamilyMapping): Part {
  const part: Part = { bySheet: new Map(), inline: [] };
  addRule(part, -1, m.preserve ? wrapInDefaultsLayer(`:root{font-family:${m.userFamily};}`, true) : `body,body *{font-family:${m.userFamily}!important;}`);
  // Formulas are set in a face for mathematics, unless the book names one
  // for them (its rules, kept, stand over the defaults).
  addRule(part, -1, m.preserve ? wrapInDefaultsLayer(`math{font-family:${MATH_FAMILIES};}`, true) : `body math,body math *{font-family:${MATH_FAMILIES}!important;}`);
  for (const rule of rules.styleRules) {
    const value = rule.style.getPropertyValue('font-family');
    if (value) addRule(part, rule.sheet, rule.wrap(`${rule.selector}{font-family:${mapFamilyList(value, m)}!important;}`));
  }
  for (const el of inlineElements(doc)) {
    const value = el.style.getPropertyValue('font-family');
    if (!value) continue;
    if (m.preserve || el.style.getPropertyPriority('font-family') === 'important') part.inline.push({ el, property: 'font-family', value: mapFamilyList(value, m) });
  }
  return part;
}

// A weight moved by the offset, or null for values that stay.
export function offsetWeight(value: string, offset: number): string | null {
  const v = value.trim().toLowerCase();
  const base = v === 'normal' ? 400 : v === 'bold' ? 700 : /^\d+(\.\d+)?$/.test(v) ? Math.round(Number(v)) : NaN;
  if (!Number.isFinite(base) || base < 1 || base > 1000) return null;
  return String(Math.min(1000, Math.max(1, base + offset)));
}

function weightPart(doc: Document, rules: PublicationRules, offset: number): Part {
  const part: Part = { bySheet: new Map(), inline: [] };
  if (offset === 0) return part;
  for (const rule of rules.styleRules) {
    const weight = offsetWeight(rule.style.getPropertyValue('font-weight'), offset);
    if (weight) addRule(part, rule.sheet, rule.wrap(`${rule.selector}{font-weight:${weight}!important;}`));
  }
  for (const el of inlineElements(doc)) {
    const weight = offsetWeight(el.style.getPropertyValue('font-weight'), offset);
    if (weight) part.inline.push({ el, property: 'font-weight', value: weight });
  }
  return part;
}

const KEYWORDS = ['xx-small', 'x-small', 'small', 'medium', 'large', 'x-large', 'xx-large', 'xxx-large'];
const FONT_SIZE_KEYWORDS = ['x-small', 'small', 'medium', 'large', 'x-large', 'xx-large', 'xxx-large'];
const SCALE = 'var(--brindlequay-font-scale, 1)';

// The computed size of a keyword in this document, measured once.
function keywordSize(doc: Document, keyword: string): string | null {
  const state = stateOf(doc);
  if (state.keywordSizes.has(keyword)) return state.keywordSizes.get(keyword)!;
  let size: string | null = null;
  const view = doc.defaultView;
  if (view && doc.body) {
    const probe = doc.createElement('span');
    probe.setAttribute('aria-hidden', 'true');
    probe.style.cssText = `position:absolute;visibility:hidden;font-size:${keyword}`;
    doc.body.append(probe);
    const px = view.getComputedStyle(probe).fontSize;
    probe.remove();
    size = /^\d+(\.\d+)?px$/.test(px) ? px : null;
  }
  state.keywordSizes.set(keyword, size);
  return size;
}

// A font size times the scale, or null for sizes that stay (relative ones).
export function scaledFontSize(value: string, measure: (keyword: string) => string | null): string | null {
  const v = value.trim().toLowerCase();
  if (/^\+?(\d+(\.\d*)?|\.\d+)(px|pt|pc|in|cm|mm|q)$/.test(v)) return `calc(${v.replace(/^\+/, '')} * ${SCALE})`;
  if (KEYWORDS.includes(v)) {
    const px = measure(v);
    return px ? `calc(${px} * ${SCALE})` : null;
  }
  return null;
}

function sizePart(doc: Document, rules: PublicationRules): Part {
  const part: Part = { bySheet: new Map(), inline: [] };
  if (doc.getElementById('brindlequay-fixed-layout-styles')) return part;
  const measure = (keyword: string) => keywordSize(doc, keyword);
  const sizes = new Set<string>();
  for (const font of Array.from(doc.querySelectorAll('font[size]'))) {
    const attr = font.getAttribute('size') ?? '';
    if (/^[+-]?\d+$/.test(attr.trim())) sizes.add(attr);
  }
  for (const attr of sizes) {
    const t = attr.trim();
    const n = Number(t.replace(/^[+-]/, ''));
    const level = Math.min(7, Math.max(1, t.startsWith('+') ? 3 + n : t.startsWith('-') ? 3 - n : n));
    const scaled = scaledFontSize(FONT_SIZE_KEYWORDS[level - 1], measure);
    if (scaled) addRule(part, -1, `:where(font[size="${attr.replace(/["\\]/g, '\\$&').replace(/\n/g, '\\a ')}"]){font-size:${scaled};}`);
  }
  for (const rule of rules.styleRules) {
    const scaled = scaledFontSize(rule.style.getPropertyValue('font-size'), measure);
    if (scaled) addRule(part, rule.sheet, rule.wrap(`${rule.selector}{font-size:${scaled}!important;}`));
  }
  for (const el of inlineElements(doc)) {
    if (el === doc.documentElement) continue;
    const scaled = scaledFontSize(el.style.getPropertyValue('font-size'), measure);
    if (scaled) part.inline.push({ el, property: 'font-size', value: scaled });
  }
  return part;
}

function restoreInline(state: DocumentState): void {
  for (const [el, values] of state.replaced) {
    const style = (el as unknown as ElementCSSInlineStyle).style;
    for (const [property, original] of values) {
      if (original.value) style.setProperty(property, original.value, original.priority);
      else style.removeProperty(property);
    }
  }
  state.replaced.clear();
}

function applyInline(state: DocumentState, parts: Part[]): void {
  for (const part of parts) {
    for (const { el, property, value } of part.inline) {
      let values = state.replaced.get(el);
      if (!values) state.replaced.set(el, (values = new Map()));
      if (!values.has(property)) values.set(property, { value: el.style.getPropertyValue(property), priority: el.style.getPropertyPriority(property) });
      el.style.setProperty(property, value, 'important');
    }
  }
}

// Forgets the document's policy and puts the book's inline values back.
export function resetPublicationFontPolicy(doc: Document): void {
  const state = documents.get(doc);
  if (!state) return;
  restoreInline(state);
  state.policies.clear();
}

// Runs the action with the book's own inline font values in place.
export function withOriginalInlineFonts<T>(doc: Document, action: () => T): T {
  const state = documents.get(doc);
  if (!state || state.replaced.size === 0) return action();
  const current: Array<[ElementCSSInlineStyle, FontProperty, InlineValue]> = [];
  for (const [el, values] of state.replaced) {
    const style = (el as unknown as ElementCSSInlineStyle).style;
    for (const [property, original] of values) {
      current.push([el as unknown as ElementCSSInlineStyle, property, { value: style.getPropertyValue(property), priority: style.getPropertyPriority(property) }]);
      if (original.value) style.setProperty(property, original.value, original.priority);
      else style.removeProperty(property);
    }
  }
  try {
    return action();
  } finally {
    for (const [el, property, value] of current) el.style.setProperty(property, value.value, value.priority);
  }
}

function ensureLayerOrder(doc: Document): void {
  if (doc.getElementById('brindlequay-default-layer-order')) return;
  const style = doc.createElement('style');
  style.id = 'brindlequay-default-layer-order';
  style.textContent = '@layer brindlequay-defaults;';
  doc.head!.prepend(style);
}

function styleElement(doc: Document, id: string): HTMLStyleElement {
  const found = doc.getElementById(id);
  if (found && found.localName === 'style') return found as HTMLStyleElement;
  const style = doc.createElement('style');
  style.id = id;
  return style;
}

export function applyPublicationFontPolicy(doc: Document, options: FontPolicyOptions): HTMLStyleElement | null {
  if (!doc.head) return null;
  ensureLayerOrder(doc);
  registerPolicyStyleId(options.styleId);
  const el = styleElement(doc, options.styleId);
  const state = stateOf(doc);
  const baseCss = options.baseCss ?? '';
  const userFamily = options.userFamily;
  const serifFamily = options.serifFamily ?? userFamily;
  const sansFamily = options.sansFamily ?? userFamily;
  const preserve = options.preservePublicationFonts;
  const offset = snapFontWeightOffset(options.fontWeightOffset ?? 0);
  // The policy's own elements are not the book's: their text is left out.
  const rules = readPublicationRules(doc);
  const localList = Array.from(state.localFonts).sort(([a], [b]) => (a < b ? -1 : a > b ? 1 : 0));
  const key = JSON.stringify([userFamily, serifFamily, sansFamily, localList]);
  const previous = state.policies.get(options.styleId);
  if (
    previous &&
    previous.el === el &&
    el.isConnected &&
    previous.sourceText === rules.sourceText &&
    previous.baseCss === baseCss &&
    previous.userFamily === userFamily &&
    previous.key === key &&
    previous.preserve === preserve &&
    previous.offset === offset &&
    el.textContent === previous.text &&
    previous.extras.every((extra) => extra.isConnected)
  ) {
    return el;
  }

  // Every inline value goes back to the book's before parts are computed, so
  // that each part reads the book's own values.
  restoreInline(state);
  const familyInputs = JSON.stringify([rules.sourceText, preserve, userFamily, key]);
  const weightInputs = JSON.stringify([familyInputs, offset]);
  const sizeInputs = JSON.stringify([rules.sourceText, userFamily, key, preserve]);
  const mapping: FamilyMapping = { userFamily, serifFamily, sansFamily, preserve, embedded: preserve ? embeddedFamilies(rules, doc) : new Set(), localFonts: state.localFonts };
  const reuse = (old: { inputs: string; part: Part } | undefined, inputs: string, make: () => Part) => (old && old.inputs === inputs ? old : { inputs, part: make() });
  const family = reuse(previous?.family, familyInputs, () => familyPart(doc, rules, mapping));
  const weight = reuse(previous?.weight, weightInputs, () => weightPart(doc, rules, offset));
  const size = reuse(previous?.size, sizeInputs, () => sizePart(doc, rules));
  const parts = [family.part, weight.part, size.part];
  applyInline(state, parts);

  const sheetCount = publicationSheets(doc).length;
  const ofSheet = (sheet: number) => parts.flatMap((p) => p.bySheet.get(sheet) ?? []).join('');
  let text = baseCss + ofSheet(-1);
  const extrasText: string[] = [];
  for (let sheet = 0; sheet < sheetCount; sheet++) {
    const derived = ofSheet(sheet);
    if (!derived) continue;
    if (rules.namespaces.size === 0) text += derived;
    else extrasText.push((rules.namespaces.get(sheet) ?? '') + derived);
  }
  if (el.textContent !== text) el.textContent = text;
  if (!el.isConnected) doc.head.append(el);

  const oldExtras = Array.from(doc.querySelectorAll(`style[data-brindlequay-font-policy]`)).filter((x) => x.getAttribute('data-brindlequay-font-policy') === options.styleId) as HTMLStyleElement[];
  const extras: HTMLStyleElement[] = [];
  let after: Element = el;
  extrasText.forEach((css, i) => {
    const extra = oldExtras[i] ?? doc.createElement('style');
    extra.setAttribute('data-brindlequay-font-policy', options.styleId);
    if (extra.textContent !== css) extra.textContent = css;
    if (after.nextElementSibling !== extra) after.after(extra);
    after = extra;
    extras.push(extra);
  });
  for (const surplus of oldExtras.slice(extrasText.length)) surplus.remove();

  state.policies.set(options.styleId, { el, extras, baseCss, userFamily, key, preserve, offset, sourceText: rules.sourceText, text, family, weight, size });
  return el;
}

const MAX_FAMILIES = 64;
const MAX_FACE_FAMILIES = 128;
const MAX_LOCALS = 16;
const MAX_CANDIDATES = 16;

function collectFamilies(doc: Document, rules: PublicationRules): string[] {
  const families = new Map<string, string>();
  const record = (list: string) => {
    for (const item of splitFamilyList(list)) {
      if (families.size >= MAX_FAMILIES) return;
      const key = normalise(item);
      if (key && key.length <= 128 && !families.has(key)) families.set(key, unquoteFamily(item));
    }
  };
  for (const rule of rules.styleRules) record(rule.style.getPropertyValue('font-family'));
  withOriginalInlineFonts(doc, () => {
    for (const el of inlineElements(doc)) record(el.style.getPropertyValue('font-family'));
  });
  return Array.from(families.values());
}

function collectLocalSources(rules: PublicationRules): Map<string, string[]> {
  const locals = new Map<string, string[]>();
  for (const face of rules.fontFaces) {
    const family = normalise(face.style.getPropertyValue('font-family'));
    if (!family || family.length > 128) continue;
    if (!locals.has(family) && locals.size >= MAX_FACE_FAMILIES) continue;
    const names = locals.get(family) ?? [];
    for (const name of localsOf(fontFaceSource(face, family))) if (names.length < MAX_LOCALS && !names.includes(name)) names.push(name);
    locals.set(family, names);
  }
  return locals;
}

// Loads local stand-ins for the families the book names and maps each to
// the first candidate that loads; once per document.
export function preparePublicationLocalFonts(doc: Document, load: (family: string) => Promise<FontFace | null> = loadLocalFontFace): Promise<void> {
  const state = stateOf(doc);
  if (state.localFontsReady) return state.localFontsReady;
  const rules = readPublicationRules(doc);
  const families = collectFamilies(doc, rules);
  const locals = collectLocalSources(rules);
  const root = doc.documentElement;
  const lang = root?.getAttribute('lang') || root?.getAttribute('xml:lang') || root?.getAttributeNS('http://www.w3.org/XML/1998/namespace', 'lang') || '';
  state.localFontsReady = Promise.all(
    families.map(async (family) => {
      const names = locals.get(normalise(family));
      const sources = names && names.length ? names : [family];
      const candidates = Array.from(new Set(sources.flatMap((name) => fontFamilyCandidates(name, lang)))).slice(0, MAX_CANDIDATES);
      const faces = await Promise.all(candidates.map((name) => load(name).catch(() => null)));
      const face = faces.find((f) => f);
      if (!face) return;
      try {
        (doc.fonts as unknown as { add(f: FontFace): void }).add(face);
      } catch {
        return;
      }
      state.localFonts.set(normalise(family), JSON.stringify(face.family.replace(/^"|"$/g, '')));
    }),
  ).then(() => undefined);
  return state.localFontsReady;
}
