// What the renderer changes in a book's documents and style sheets before
// the web view gets them: the reflow rewriting of styles, a head for an
// XHTML document written without one, marks for the language and direction
// its root leaves undeclared and, unless book scripts are allowed, the
// removal of every script the document carries (with the fallbacks of what
// only scripts show put in its place); with them allowed, the reading
// system's object for the book's scripts.
import { markUndeclaredLanguage } from './own_language';
import { rewritePublicationCss } from './publication_css';
import { addReadingSystem } from './reading_system';
import { resolveSwitches, showScriptFallbacks } from './script_fallbacks';
import { carriesScripts } from './stopped_scripts';

const HTML_TYPES = new Set(['application/xhtml+xml', 'text/html', 'image/svg+xml']);
const STYLE_ATTRIBUTE_MEMORY = 512;

export interface SectionOptions {
  allowScripts: boolean;
  // The entry's name and the footnote link repair of the book, if it has one.
  name?: string;
  // Whether a book path names a document the package marks scripted.
  isScripted?: (path: string) => boolean;
  // With scripts allowed: told, before the web view has it, of a document
  // that carries scripts of its own.
  carriesScripts?: () => void;
  repairFootnotes?: (doc: Document, name: string) => Promise<void>;
}

function stripScripts(doc: Document): void {
  for (const script of Array.from(doc.getElementsByTagName('script'))) script.remove();
  for (const el of Array.from(doc.querySelectorAll('*'))) {
    for (const attr of Array.from(el.attributes)) {
      const name = attr.name.toLowerCase();
      if (name.startsWith('on')) el.removeAttribute(attr.name);
      else if (/^\s*javascript:/i.test(attr.value) && /(^|:)(href|src|action|formaction|data)$/.test(name)) el.removeAttribute(attr.name);
    }
  }
}

function rewriteStyles(doc: Document): void {
  for (const style of Array.from(doc.getElementsByTagName('style'))) {
    if (style.textContent) style.textContent = rewritePublicationCss(style.textContent);
  }
  const seen = new Map<string, string>();
  for (const el of Array.from(doc.querySelectorAll('[style]'))) {
    const value = el.getAttribute('style')!;
    let rewritten = seen.get(value);
    if (rewritten === undefined) {
      rewritten = rewritePublicationCss(value);
      if (seen.size < STYLE_ATTRIBUTE_MEMORY) seen.set(value, rewritten);
    }
    if (rewritten !== value) el.setAttribute('style', rewritten);
  }
}

const XHTML_NS = 'http://www.w3.org/1999/xhtml';

// The reader's styles and font policy go into the head: an XHTML document
// without one (some converters write them) would show in the web view's
// default sans face, without the theme's colours.
function ensureHead(doc: Document): void {
  const root = doc.documentElement;
  if (root?.namespaceURI !== XHTML_NS || root.localName !== 'html') return;
  if (Array.from(root.children).some((el) => el.namespaceURI === XHTML_NS && el.localName === 'head')) return;
  root.insertBefore(doc.createElementNS(XHTML_NS, 'head'), root.firstChild);
}

const kScriptLike = /<\s*(script|iframe|frame|object|embed)\b|\son[a-z]+\s*=|javascript:/i;

export async function transformDocumentText(type: string, text: string, options: SectionOptions): Promise<string> {
  const doc = new DOMParser().parseFromString(text, type as DOMParserSupportedType);
  const told = options.allowScripts ? options.carriesScripts : undefined;
  if (doc.querySelector('parsererror')) {
    // A document the parser refuses still shows up to its fault, scripts
    // included: its text is judged instead.
    if (told && kScriptLike.test(text)) told();
    return text;
  }
  if (/\bswitch\b/.test(text)) resolveSwitches(doc);
  if (told && carriesScripts(doc)) told();
  if (!options.allowScripts) {
    stripScripts(doc);
    showScriptFallbacks(doc, options.name ?? '', options.isScripted ?? (() => false));
  }
  if (options.repairFootnotes && options.name && /noteBack_|note_/.test(text)) {
    await options.repairFootnotes(doc, options.name).catch(() => {});
  }
  rewriteStyles(doc);
  if (type === 'application/xhtml+xml') ensureHead(doc);
  markUndeclaredLanguage(doc);
  if (options.allowScripts) addReadingSystem(doc);
  if (type === 'text/html') return `<!DOCTYPE html>${doc.documentElement.outerHTML}`;
  return new XMLSerializer().serializeToString(doc);
}

export async function prepareSectionDocument(type: string, data: unknown, options: SectionOptions): Promise<unknown> {
  if (typeof data !== 'string') return data;
  if (type === 'text/css') return rewritePublicationCss(data);
  if (HTML_TYPES.has(type)) return transformDocumentText(type, data, options);
  return data;
}
