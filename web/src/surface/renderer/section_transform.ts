// What the renderer changes in a book's documents and style sheets before
// the web view gets them: the reflow rewriting of styles and, unless book
// scripts are allowed, the removal of every script the document carries.
import { rewritePublicationCss } from './publication_css';

const HTML_TYPES = new Set(['application/xhtml+xml', 'text/html', 'image/svg+xml']);
const STYLE_ATTRIBUTE_MEMORY = 512;

export interface SectionOptions {
  allowScripts: boolean;
  // The entry's name and the footnote link repair of the book, if it has one.
  name?: string;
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

export async function transformDocumentText(type: string, text: string, options: SectionOptions): Promise<string> {
  const doc = new DOMParser().parseFromString(text, type as DOMParserSupportedType);
  if (doc.querySelector('parsererror')) return text;
  if (!options.allowScripts) stripScripts(doc);
  if (options.repairFootnotes && options.name && /noteBack_|note_/.test(text)) {
    await options.repairFootnotes(doc, options.name).catch(() => {});
  }
  rewriteStyles(doc);
  if (type === 'text/html') return `<!DOCTYPE html>${doc.documentElement.outerHTML}`;
  return new XMLSerializer().serializeToString(doc);
}

export async function prepareSectionDocument(type: string, data: unknown, options: SectionOptions): Promise<unknown> {
  if (typeof data !== 'string') return data;
  if (type === 'text/css') return rewritePublicationCss(data);
  if (HTML_TYPES.has(type)) return transformDocumentText(type, data, options);
  return data;
}
