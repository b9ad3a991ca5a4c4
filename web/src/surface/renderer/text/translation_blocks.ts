// Translations shown under their text blocks: each block of a set gets one
// element right after the block it translates, styled like that block, and
// replaced only when its status, uuid or text changed.
import { TRANSLATION_BLOCK_CLASS, blockIndexOf, numberTextBlocks } from './text_blocks';

export interface TranslationBlockEntry {
  blockIndex?: number;
  block_index?: number;
  text?: string;
  translatedText?: string;
  translated_text?: string;
  html?: string;
  uuid?: string;
  block_uuid?: string;
  translationBlockUUID?: string;
  translation_block_uuid?: string;
  status?: string;
}

export interface TranslationBlockSet {
  namespace: string;
  blocks: TranslationBlockEntry[];
  sectionIndex?: number;
  section_index?: number;
}

export interface TranslationBlocksResult {
  applied: boolean;
  changed: boolean;
}

const STYLE_ID = 'foliate-sidecar-style';
const SAME_TAGS = new Set(['p', 'li', 'blockquote', 'dd', 'dt', 'h1', 'h2', 'h3', 'h4', 'h5', 'h6']);
const COPIED_STYLES = [
  'color',
  'font-family',
  'font-size',
  'font-style',
  'font-weight',
  'font-stretch',
  'line-height',
  'letter-spacing',
  'text-align',
  'text-indent',
  'text-transform',
  'vertical-align',
  'text-decoration-line',
  'text-decoration-style',
  'text-decoration-thickness',
  'text-underline-offset',
];

const kStyle = `.${TRANSLATION_BLOCK_CLASS}{box-sizing:border-box;margin-block:0.45em 0.9em;color:inherit;font:inherit;line-height:inherit;text-align:inherit;letter-spacing:inherit}
.${TRANSLATION_BLOCK_CLASS}[data-sidecar-status="pending"],.${TRANSLATION_BLOCK_CLASS}[data-sidecar-status="translating"]{opacity:0.72}`;

interface Entry {
  text: string | null;
  html: string | null;
  uuid: string | null;
  status: string;
}

const indexOf = (b: TranslationBlockEntry) => b.blockIndex ?? b.block_index;
const firstString = (...values: Array<string | undefined>) => values.find((v) => typeof v === 'string') ?? null;

function entriesOf(set: TranslationBlockSet): Map<number, Entry> {
  const entries = new Map<number, Entry>();
  for (const b of set.blocks ?? []) {
    const index = indexOf(b);
    if (typeof index !== 'number' || !Number.isInteger(index) || index < 0) continue;
    entries.set(index, {
      text: firstString(b.text, b.translatedText, b.translated_text),
      html: typeof b.html === 'string' ? b.html : null,
      uuid: firstString(b.uuid, b.block_uuid, b.translationBlockUUID, b.translation_block_uuid),
      status: typeof b.status === 'string' && b.status ? b.status : 'done',
    });
  }
  return entries;
}

// The section a set names, when it names one.
export function sectionOfSet(set: TranslationBlockSet): number | null {
  const index = set.sectionIndex ?? set.section_index;
  return typeof index === 'number' ? index : null;
}

const isOwn = (el: Element | null, namespace: string): el is HTMLElement =>
  !!el && el.classList.contains(TRANSLATION_BLOCK_CLASS) && (el as HTMLElement).dataset.foliateSidecar === namespace;

function matches(el: HTMLElement, index: number, entry: Entry): boolean {
  const d = el.dataset;
  return d.sidecarBlockIndex === String(index) && d.sidecarStatus === entry.status && (d.sidecarBlockUuid ?? null) === entry.uuid && (entry.html !== null ? d.sidecarHtml === entry.html : d.sidecarHtml === undefined && el.textContent === entry.text);
}

function build(doc: Document, source: Element, namespace: string, index: number, entry: Entry): HTMLElement {
  const tag = SAME_TAGS.has(source.localName) ? source.localName : 'div';
  const el = doc.createElement(tag);
  el.className = TRANSLATION_BLOCK_CLASS;
  el.dataset.foliateSidecar = namespace;
  el.dataset.sidecarBlockIndex = String(index);
  if (entry.uuid) el.dataset.sidecarBlockUuid = entry.uuid;
  el.dataset.sidecarStatus = entry.status;
  el.setAttribute('contenteditable', 'false');
  el.setAttribute('translate', 'no');
  // Places in the book (highlights, bookmarks, the reading place) are those
  // of its own text whether translations are shown or not.
  el.setAttribute('cfi-inert', '');
  const computed = doc.defaultView?.getComputedStyle(source);
  if (computed) {
    for (const name of COPIED_STYLES) {
      const value = computed.getPropertyValue(name);
      if (value) el.style.setProperty(name, value);
    }
  }
  if (entry.html !== null) {
    el.dataset.sidecarHtml = entry.html;
    el.innerHTML = entry.html;
  }
  else el.textContent = entry.text ?? '';
  return el;
}

// Shows `set` in `doc`: false when nothing could be applied (no body, an
// empty namespace), with whether any element changed.
export function setTranslationBlocks(doc: Document, set: TranslationBlockSet): TranslationBlocksResult {
  const body = doc.body;
  const namespace = typeof set?.namespace === 'string' ? set.namespace : '';
  if (!body || !namespace) return { applied: false, changed: false };
  const entries = entriesOf(set);
  const blocks = numberTextBlocks(doc);
  const current = new Map(blocks.map((el) => [blockIndexOf(el), el]));
  let changed = false;

  for (const el of Array.from(body.querySelectorAll<HTMLElement>(`.${TRANSLATION_BLOCK_CLASS}`))) {
    if (!isOwn(el, namespace)) continue;
    const index = Number(el.dataset.sidecarBlockIndex);
    const source = current.get(index);
    if (!entries.has(index) || !source || el.previousElementSibling !== source) {
      el.remove();
      changed = true;
    }
  }

  if (entries.size > 0) {
    if (!doc.getElementById(STYLE_ID)) {
      const style = doc.createElement('style');
      style.id = STYLE_ID;
      style.textContent = kStyle;
      (doc.head ?? body).append(style);
    }
    for (const [index, source] of current) {
      const entry = entries.get(index);
      if (!entry || (!entry.text && !entry.html)) continue;
      const next = source.nextElementSibling;
      if (isOwn(next, namespace) && matches(next, index, entry)) continue;
      const el = build(doc, source, namespace, index, entry);
      if (isOwn(next, namespace) && next.dataset.sidecarBlockIndex === String(index)) next.replaceWith(el);
      else source.after(el);
      changed = true;
    }
  }
  return { applied: true, changed };
}
