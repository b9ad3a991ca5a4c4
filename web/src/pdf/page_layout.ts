// The back end's reading of a PDF as the book needs it: the page count,
// title, author and outline, and each page's size and text runs, checked
// as they arrive; and a page's document, its drawing under its text.
import { OWN_FONTS_ATTRIBUTE } from '../surface/renderer/type/own_fonts';

export interface PDFOutlineEntry {
  title: string;
  page: number | null;
  items: PDFOutlineEntry[];
}

export interface BookLayout {
  pages: number;
  title: string | null;
  author: string | null;
  outline: PDFOutlineEntry[];
}

// A line of text: where it stands in points from the page's top left, and
// whether the page's text breaks the line after it.
export interface TextRun {
  text: string;
  x: number;
  y: number;
  width: number;
  height: number;
  eol: boolean;
}

// A link on the page, in points from its top left: to a page of the book
// (from 0), or to an address of the web or of mail.
export interface PageLink {
  x: number;
  y: number;
  width: number;
  height: number;
  page: number | null;
  uri: string;
}

export interface PageLayout {
  width: number;
  height: number;
  runs: TextRun[];
  links?: PageLink[];
}

// A page's links beyond this many are left out.
const LINK_LIMIT = 10000;
// The addresses a link of a page may open.
export const OPENABLE_LINK = /^(?:https?|mailto):[\x21-\x7e]+$/i;

const isRecord = (value: unknown): value is Record<string, unknown> => typeof value === 'object' && value !== null && !Array.isArray(value);
const finite = (value: unknown): value is number => typeof value === 'number' && Number.isFinite(value);
const textOrNull = (value: unknown) => (typeof value === 'string' && value ? value : null);

function outlineOf(value: unknown, depth: number): PDFOutlineEntry[] {
  if (!Array.isArray(value) || depth > 64) return [];
  return value.filter(isRecord).map((entry) => ({
    title: typeof entry.title === 'string' ? entry.title : '',
    page: Number.isInteger(entry.page) && (entry.page as number) >= 0 ? (entry.page as number) : null,
    items: outlineOf(entry.items, depth + 1),
  }));
}

export function parseBookLayout(value: unknown): BookLayout {
  if (!isRecord(value) || !Number.isInteger(value.pages) || (value.pages as number) < 0) throw new Error('PDF layout unreadable');
  return { pages: value.pages as number, title: textOrNull(value.title), author: textOrNull(value.author), outline: outlineOf(value.outline, 0) };
}

// Runs come as [text, x, y, width, height, ends its line]; malformed ones
// are left out.
export function parsePageLayout(value: unknown): PageLayout {
  if (!isRecord(value) || !finite(value.width) || !finite(value.height) || value.width <= 0 || value.height <= 0) {
    throw new Error('PDF page layout unreadable');
  }
  const runs: TextRun[] = [];
  for (const run of Array.isArray(value.runs) ? value.runs : []) {
    if (!Array.isArray(run) || typeof run[0] !== 'string' || !run[0]) continue;
    const [text, x, y, width, height, eol] = run;
    if (![x, y, width, height].every(finite) || width <= 0 || height <= 0) continue;
    runs.push({ text, x, y, width, height, eol: eol === true });
  }
  const links: PageLink[] = [];
  for (const link of Array.isArray(value.links) ? value.links : []) {
    if (links.length >= LINK_LIMIT) break;
    if (!Array.isArray(link)) continue;
    const [x, y, width, height, page, uri] = link;
    if (![x, y, width, height].every(finite) || width <= 0 || height <= 0) continue;
    if (Number.isInteger(page) && page >= 0) links.push({ x, y, width, height, page, uri: '' });
    else if (page === null && typeof uri === 'string' && OPENABLE_LINK.test(uri)) links.push({ x, y, width, height, page: null, uri });
  }
  return { width: value.width, height: value.height, runs, links };
}

// The width of a text set in the text layer's font at its size, measured in
// this document (the page documents use the same font).
export const TEXT_LAYER_FONT = 'sans-serif';
const TEXT_LAYER_SIZE = 100;
let measuring: CanvasRenderingContext2D | null | undefined;
export function measureText(text: string): number {
  if (measuring === undefined) {
    measuring = typeof document !== 'undefined' ? document.createElement('canvas').getContext('2d') : null;
    if (measuring) measuring.font = `${TEXT_LAYER_SIZE}px ${TEXT_LAYER_FONT}`;
  }
  return measuring?.measureText(text).width ?? 0;
}

const escapeHtml = (text: string) => text.replace(/[&<>"']/g, (c) => `&#${c.charCodeAt(0)};`);
const number = (value: number) => String(Math.round(value * 1000) / 1000);
// A scale keeps six digits: a line of 5,000 px at 100 px is scaled by about
// 0.1, where a thousandth would move its end by a character.
const factor = (value: number) => String(Number(value.toPrecision(6)));

// The text layer: each run in transparent type over the drawing, its place
// in percent of the page, scaled to the height of its box and stretched to
// its width in page points, in a layer the renderer scales. The type is
// set at the size it was measured at and scaled down: set at the small
// size shown, its advances would be rounded to whole pixels and a line
// would run some 5% past the line drawn under it. A line's end is a line
// break in the page's text too, so that a phrase read across two lines (as
// the book's index reads it) is found on the page, and a selection across
// lines keeps its break.
const LINE_END = '<br>\n';
export function textLayerHtml(layout: PageLayout, measure: (text: string) => number = measureText): string {
  let spans = '';
  for (const run of layout.runs) {
    const measured = measure(run.text);
    const height = run.height / TEXT_LAYER_SIZE;
    const width = measured > 0 ? run.width / measured : height;
    spans +=
      `<span style="left:${number((run.x / layout.width) * 100)}%;top:${number((run.y / layout.height) * 100)}%;` +
      `transform:scale(${factor(width)},${factor(height)})">${escapeHtml(run.text)}</span>` +
      (run.eol ? LINE_END : '');
  }
  return `<div class="textLayer">${spans}${linksHtml(layout)}</div>`;
}

// The text of the runs whose middle lies in the link's box: what the link
// reads as.
function linkText(layout: PageLayout, link: PageLink): string {
  const words: string[] = [];
  for (const run of layout.runs) {
    const x = run.x + run.width / 2;
    const y = run.y + run.height / 2;
    if (x >= link.x && x <= link.x + link.width && y >= link.y && y <= link.y + link.height) words.push(run.text);
  }
  return words.join(' ').trim();
}

// The page's links, after its text in the same layer (so that a place in
// the text keeps its CFI), each a box over the drawing. A link to a page is
// the page's number from 0, as the book resolves it; one out of the book is
// its address.
function linksHtml(layout: PageLayout): string {
  let out = '';
  for (const link of layout.links ?? []) {
    const href = link.page !== null ? String(link.page) : link.uri;
    const label = linkText(layout, link) || (link.page !== null ? String(link.page + 1) : link.uri);
    out +=
      `<a class="pdf-link" href="${escapeHtml(href)}" aria-label="${escapeHtml(label)}" style="left:${number((link.x / layout.width) * 100)}%;` +
      `top:${number((link.y / layout.height) * 100)}%;width:${number((link.width / layout.width) * 100)}%;height:${number((link.height / layout.height) * 100)}%"></a>`;
  }
  return out;
}

const PAGE_STYLES =
  'html,body{margin:0;padding:0}:root{--total-scale-factor:1}' +
  '.pdf-page{position:relative;width:100%;height:100%}.pdf-page>img{display:block;width:100%;height:100%;user-select:none}' +
  // The layer is the page at its size in points, scaled as a whole to the
  // size shown: each run's style holds numbers of its own alone, which the
  // engine works out once, not a scale to look up again at every zoom.
  '.textLayer{position:absolute;left:0;top:0;width:calc(100% / var(--total-scale-factor));height:calc(100% / var(--total-scale-factor));' +
  `transform:scale(var(--total-scale-factor));transform-origin:0 0;overflow:hidden;font:${TEXT_LAYER_SIZE}px/1 ${TEXT_LAYER_FONT};-webkit-text-size-adjust:none;text-size-adjust:none}` +
  '.textLayer>span{position:absolute;white-space:pre;color:transparent;cursor:text;transform-origin:0 0}' +
  '.textLayer>a.pdf-link{position:absolute;display:block;cursor:pointer}' +
  '.textLayer>br{user-select:none}.textLayer ::selection{background:rgb(0 90 255 / 0.25);color:transparent}';

// A page's document at its size in whole points: the drawing at `drawing`
// (an address; none for a page read for its text only, whose elements are
// the same, so that a place found in its text is that place on the page)
// under its text.
export function pageDocumentHtml(layout: PageLayout, size: { width: number; height: number }, drawing: string): string {
  return (
    `<!DOCTYPE html><html ${OWN_FONTS_ATTRIBUTE}><head><meta name="viewport" content="width=${size.width},height=${size.height}">` +
    `<style>${PAGE_STYLES}</style></head>` +
    `<body><div class="pdf-page"><img alt=""${drawing ? ` src="${escapeHtml(drawing)}"` : ''}>${textLayerHtml(layout)}</div></body></html>`
  );
}
