// What the renderer changes in a book's documents and style sheets before
// the web view gets them: the reflow rewriting of styles, a head for an
// XHTML document written without one, marks for the language and direction
// its root leaves undeclared, the text its sheets generate left out where
// its many elements would each be given much of it (generated_text.ts),
// the selectors whose matching costs the square of its long runs of
// siblings left out of its sheets (sibling_runs.ts), its animations where
// they would move many of its elements, blocks in columns nested deeper
// than a book nests them laid out as one, table cells spanning no more rows
// than their group holds,
// hyphenation turned off around words too long to hyphenate and, unless
// book scripts are allowed, the removal of every script the document
// carries (with the fallbacks of what only scripts show put in its place);
// with them allowed, the reading system's object for the book's scripts,
// the book's script files written into the scripts that name them, and
// frames that run in a context of their own.
import { rewritePublicationCss } from '../reflow/publication_css';
import { addReadingSystem } from './reading_system';
import { bookPath, resolveSwitches, showScriptFallbacks } from './script_fallbacks';
import { carriesScripts } from './stopped_scripts';
import { takeParsed } from './parsed_text';
import { SCRIPT_SOURCE_ATTRIBUTE } from './script_source';
import { serializeMarkup } from '../formats/epub_resources';
import { unhyphenateLongWords } from './long_words';
import { boundGeneratedText } from './generated_text';
import { documentSheets } from './document_sheets';
import { boundCostlySelectors } from './sibling_runs';
import { boundRowSpans } from './table_spans';
import { isCostlySelector, withoutCostlySelectors } from '../reflow/costly_selectors';
import { boundAnimations } from './animated_elements';
import { boundNestedColumns } from './nested_columns';
import { hideRunningNotes } from './running_notes';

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
  // With scripts allowed: the text of a file of the book, by its book path
  // (null when the book has none there).
  loadText?: (path: string) => Promise<string | null>;
  // Told, before the web view has it, of a document whose linked and
  // imported sheets are to be loaded without their costly selectors.
  boundsSelectors?: () => void;
  // For a style sheet: it is loaded for such a document.
  withoutCostlySelectors?: boolean;
}

// What in an XML document's text can give one of its elements a handler
// attribute or a "javascript:" address: a name that begins with "on" (white
// space comes before every attribute's name there), the word itself, a
// character reference (which can spell it) or the document's own
// declarations (whose entities and default attributes the parser puts in).
// A text with none of these has no such attribute, and its elements are not
// walked for them: a walk over every attribute of a chapter of a few
// megabytes takes the engine some 40 ms, the look at its text a few.
const kMayCarryHandlers = /\son[^\s=>/]*\s*=|javascript|&#|<!(?:ENTITY|ATTLIST)/i;

// `xmlText`: the text an XML document was parsed from, when it was.
function stripScripts(doc: Document, xmlText: string | null): void {
  for (const script of Array.from(doc.getElementsByTagName('script'))) script.remove();
  if (xmlText !== null && !kMayCarryHandlers.test(xmlText)) return;
  // (the names read first, and a value only where the name can carry an
  // address: a walk over every attribute of a long chapter's elements)
  for (const el of Array.from(doc.querySelectorAll('*'))) {
    if (!el.hasAttributes()) continue;
    for (const name of el.getAttributeNames()) {
      const lower = name.toLowerCase();
      if (lower.startsWith('on')) el.removeAttribute(name);
      else if (/(^|:)(href|src|action|formaction|data)$/.test(lower) && /^\s*javascript:/i.test(el.getAttribute(name) ?? '')) el.removeAttribute(name);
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

// A document is shown from an address of its own making, against which the
// address of a script file (`js/x.js`) resolves to nothing, so the engine
// would not run it: the loader keeps the address aside
// (SCRIPT_SOURCE_ATTRIBUTE), and each classic script that names a file of
// the book gets that file's text instead, run in the same place and order.
// A script naming a file the book does not hold, or another address, gets
// its address back (and does not run, as before); so does a module script.
async function inlineScriptFiles(doc: Document, name: string, loadText: (path: string) => Promise<string | null>, html: boolean): Promise<void> {
  const xlink = `${SCRIPT_SOURCE_ATTRIBUTE}-xlink`;
  const scripts = Array.from(doc.getElementsByTagName('script')).filter((el) => el.hasAttribute(SCRIPT_SOURCE_ATTRIBUTE) || el.hasAttribute(xlink));
  await Promise.all(
    scripts.map(async (script) => {
      const kept = script.hasAttribute(SCRIPT_SOURCE_ATTRIBUTE) ? SCRIPT_SOURCE_ATTRIBUTE : xlink;
      const src = (script.getAttribute(kept) ?? '').trim();
      script.removeAttribute(kept);
      const module = (script.getAttribute('type') ?? '').trim().toLowerCase() === 'module';
      const path = module || /^[a-z][a-z0-9+.-]*:/i.test(src) ? null : bookPath(name, src);
      const text = path ? await loadText(path).catch(() => null) : null;
      if (text === null) {
        if (kept === xlink) script.setAttributeNS(XLINK_NS, 'xlink:href', src);
        else script.setAttribute('src', src);
        return;
      }
      // An HTML script ends at the first "</script": written out, one in the
      // file's text would end it early.
      script.textContent = html ? text.replace(/<\/(script)/gi, '<\\/$1') : text;
    }),
  );
}

const XLINK_NS = 'http://www.w3.org/1999/xlink';

// The tokens a book's frame may keep of its own sandbox: none that gives it
// the origin of the page around it, or reach past it.
const kFrameSandbox = new Set(['allow-scripts', 'allow-forms', 'allow-pointer-lock', 'allow-downloads']);

// The types of documents an <object> or <embed> may hold.
const kDocumentTypes = new Set(['application/xhtml+xml', 'text/html', 'image/svg+xml']);
// What an <object> or <embed> keeps when it becomes a frame.
const kKeptAttributes = ['id', 'class', 'style', 'width', 'height', 'title', 'name', 'lang', 'dir'];

// Each frame of a book's page runs its document in a context of its own: it
// reaches neither the page's document nor its own frame element (and so
// cannot change the frame's size), as a frame of another origin would. An
// <object> or <embed> of a document, which has no such sandbox, becomes a
// frame of the same size that holds it (its fallback content is for a
// reader that cannot show the document).
function isolateFrames(doc: Document): void {
  for (const el of Array.from(doc.querySelectorAll('object, embed'))) {
    const type = (el.getAttribute('type') ?? '').split(';')[0].trim().toLowerCase();
    const address = el.getAttribute(el.localName === 'object' ? 'data' : 'src');
    if (!kDocumentTypes.has(type) || !address) continue;
    const frame = doc.createElementNS(el.namespaceURI ?? XHTML_NS, 'iframe');
    for (const name of kKeptAttributes) {
      const value = el.getAttribute(name);
      if (value !== null) frame.setAttribute(name, value);
    }
    // An object draws no border of its own.
    frame.setAttribute('style', `border: 0; ${el.getAttribute('style') ?? ''}`.trim());
    frame.setAttribute('src', address);
    el.replaceWith(frame);
  }
  for (const frame of Array.from(doc.getElementsByTagName('iframe'))) {
    const own = (frame.getAttribute('sandbox') ?? 'allow-scripts').toLowerCase().split(/\s+/);
    frame.setAttribute('sandbox', own.filter((token) => kFrameSandbox.has(token)).join(' '));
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

// A page that would send its frame elsewhere after a while (another of the
// book's documents as it is stored, or any address) stays where it is.
function dropRefresh(doc: Document): void {
  for (const meta of Array.from(doc.getElementsByTagName('meta'))) {
    if ((meta.getAttribute('http-equiv') ?? '').trim().toLowerCase() === 'refresh') meta.remove();
  }
}

const kScriptLike = /<\s*(script|iframe|frame|object|embed)\b|\son[a-z]+\s*=|javascript:/i;

// The document of `text` parsed and changed, or the text as it is when the
// parser refuses it.
async function transformDocument(type: string, text: string, options: SectionOptions): Promise<Document | string> {
  // (an XHTML text its loader checked parses as XML, and parses into the
  // same document either way)
  const doc = (type === 'application/xhtml+xml' ? takeParsed(text) : null) ?? new DOMParser().parseFromString(text, type as DOMParserSupportedType);
  const told = options.allowScripts ? options.carriesScripts : undefined;
  if (doc.querySelector('parsererror')) {
    // A document the parser refuses still shows up to its fault, scripts
    // included: its text is judged instead.
    if (told && kScriptLike.test(text)) told();
    return text;
  }
  if (/\bswitch\b/.test(text)) resolveSwitches(doc);
  dropRefresh(doc);
  if (told && carriesScripts(doc)) told();
  if (!options.allowScripts) {
    stripScripts(doc, type === 'text/html' ? null : text);
    showScriptFallbacks(doc, options.name ?? '', options.isScripted ?? (() => false));
  }
  if (options.repairFootnotes && options.name && /noteBack_|note_/.test(text)) {
    await options.repairFootnotes(doc, options.name).catch(() => {});
  }
  rewriteStyles(doc);
  const sheets = documentSheets(doc, options.name, options.loadText);
  await boundGeneratedText(doc, sheets);
  const withoutCostly = await boundCostlySelectors(doc, sheets);
  if (withoutCostly) options.boundsSelectors?.();
  const skip = withoutCostly ? isCostlySelector : undefined;
  await boundAnimations(doc, sheets, skip);
  await boundNestedColumns(doc, sheets, skip);
  unhyphenateLongWords(doc, text);
  if (/rowspan/i.test(text)) boundRowSpans(doc);
  if (type === 'application/xhtml+xml') ensureHead(doc);
  if (/<(?:[\w-]+:)?aside\b/i.test(text)) hideRunningNotes(doc);
  if (options.allowScripts) {
    if (options.loadText && options.name) await inlineScriptFiles(doc, options.name, options.loadText, type === 'text/html');
    isolateFrames(doc);
    addReadingSystem(doc);
  }
  return doc;
}

export async function transformDocumentText(type: string, text: string, options: SectionOptions): Promise<string> {
  const made = await transformDocument(type, text, options);
  return typeof made === 'string' ? made : serializeMarkup(made, type);
}

// A document's text, or a style sheet's, changed for the web view. Given
// `parsed`, a document comes back as the Document it was parsed into (its
// loader goes on with it rather than parsing the text again), or as its
// text when the parser refuses it.
export async function prepareSectionDocument(type: string, data: unknown, options: SectionOptions, parsed = false): Promise<unknown> {
  if (typeof data !== 'string') return data;
  if (type === 'text/css') return options.withoutCostlySelectors ? withoutCostlySelectors(rewritePublicationCss(data)) : rewritePublicationCss(data);
  if (HTML_TYPES.has(type)) return parsed ? transformDocument(type, data, options) : transformDocumentText(type, data, options);
  return data;
}
