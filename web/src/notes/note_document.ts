// A rich note as the editor holds it: its content is a row of top-level
// div elements, each a paragraph of inline HTML or the placeholder of a
// typed block (a book excerpt, an AI answer) whose data is a block row. This
// module turns a stored note into editor items and back, keeps paragraph
// HTML to the few inline formats the previews show, and builds the document
// of a note taken from a selection in a book.
import type { NoteBlockRecord, NoteBlockUpsert, SaveNoteDocumentInput } from '../ipc';

export const kRichNoteType = 'note_v2_rich_blocks';
export const kBookExcerptType = 'book_excerpt';
export const kAiResponseType = 'ai_response';

export type EditorItem =
  | { kind: 'paragraph'; key: string; html: string }
  | { kind: 'block'; key: string; block: NoteBlockUpsert };

export interface BookExcerpt {
  book_uuid: string | null;
  title: string | null;
  author: string | null;
  text: string;
  cfi_range: string | null;
  href: string | null;
  chapter_label: string | null;
  locator_json: string | null;
  highlight_uuid: string | null;
  line_color: string | null;
}

export interface AiAnswer {
  prompt: string;
  label: string | null;
  output: string;
  status: string;
  // The block's stored generation: its uuid, status, error, and the request
  // a new run of the question starts from.
  generationUuid: string | null;
  generationStatus: string | null;
  error: string | null;
  request: string | null;
}

let keySeed = 0;
const nextKey = () => `item-${++keySeed}`;

export function newUuid(): string {
  return globalThis.crypto.randomUUID();
}

const kDiv = /<div\b([^>]*)>([\s\S]*?)<\/div>/gi;

function attribute(attributes: string, name: string): string | null {
  const m = new RegExp(`${name}\\s*=\\s*"([^"]*)"`).exec(attributes);
  return m ? m[1] : null;
}

// The items of a stored note, in content order. A placeholder whose block
// is gone becomes a paragraph of its inner HTML, as the exports show it;
// content without a div is one paragraph.
export function editorItems(content: string, blocks: readonly NoteBlockRecord[]): EditorItem[] {
  const byUuid = new Map(blocks.map((b) => [b.block_uuid, b]));
  const items: EditorItem[] = [];
  for (const m of content.matchAll(kDiv)) {
    const id = attribute(m[1], 'data-note-block-id');
    const block = id !== null ? byUuid.get(id) : undefined;
    if (block) {
      items.push({ kind: 'block', key: nextKey(), block: { block_uuid: block.block_uuid, block_type: block.block_type, payload_json: block.payload_json } });
    } else {
      items.push({ kind: 'paragraph', key: nextKey(), html: m[2] });
    }
  }
  if (items.length === 0 && content.trim()) items.push({ kind: 'paragraph', key: nextKey(), html: content });
  return items;
}

function escapeText(text: string): string {
  return text.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;');
}

function escapeAttribute(text: string): string {
  return escapeText(text).replace(/"/g, '&quot;');
}

// The content and the block list that save the items: the blocks in the
// order their placeholders stand.
export function documentOf(items: readonly EditorItem[]): { content: string; blocks: NoteBlockUpsert[] } {
  let content = '';
  const blocks: NoteBlockUpsert[] = [];
  for (const item of items) {
    if (item.kind === 'paragraph') {
      content += `<div>${item.html}</div>`;
    } else {
      content += `<div data-note-block-id="${escapeAttribute(item.block.block_uuid)}" data-note-block-type="${escapeAttribute(item.block.block_type)}"></div>`;
      blocks.push(item.block);
    }
  }
  return { content, blocks };
}

const kInline: Record<string, string> = { b: 'strong', strong: 'strong', i: 'em', em: 'em', u: 'u', s: 's', del: 's', strike: 's' };

// Paragraph HTML limited to bold, italic, underline, strike-through and
// line breaks; every other element keeps only its text, and block elements
// (the editing surface's own line divisions) become line breaks. Nothing of
// the input is ever used as HTML unescaped.
export function sanitizeInlineHtml(html: string): string {
  let out = '';
  const open: string[] = [];
  const tag = /<\s*(\/?)\s*([a-zA-Z0-9]+)[^>]*>|([^<]+)|(<)/g;
  for (let m = tag.exec(html); m; m = tag.exec(html)) {
    if (m[3] !== undefined || m[4] !== undefined) {
      out += escapeText(decodeEntities(m[3] ?? m[4]));
      continue;
    }
    const closing = m[1] === '/';
    const name = m[2].toLowerCase();
    if (name === 'br') {
      out += '<br>';
    } else if (name === 'div' || name === 'p') {
      if (!closing && out && !out.endsWith('<br>')) out += '<br>';
    } else if (kInline[name]) {
      const mapped = kInline[name];
      if (!closing) {
        out += `<${mapped}>`;
        open.push(mapped);
      } else if (open[open.length - 1] === mapped) {
        out += `</${mapped}>`;
        open.pop();
      }
    }
  }
  while (open.length) out += `</${open.pop()}>`;
  return out.replace(/(<br>)+$/, '');
}

const kEntities: Record<string, string> = { amp: '&', lt: '<', gt: '>', quot: '"', apos: "'", nbsp: '\u00a0' };

function decodeEntities(text: string): string {
  return text.replace(/&(#x[0-9a-f]+|#[0-9]+|[a-z]+);/gi, (whole, body: string) => {
    if (body[0] === '#') {
      const code = body[1] === 'x' || body[1] === 'X' ? parseInt(body.slice(2), 16) : parseInt(body.slice(1), 10);
      return code > 0 && code <= 0x10ffff ? String.fromCodePoint(code) : whole;
    }
    return kEntities[body.toLowerCase()] ?? whole;
  });
}

// The paragraph's text with its line breaks, for a plain-text editor.
export function paragraphText(html: string): string {
  return decodeEntities(html.replace(/<br\s*\/?>/gi, '\n').replace(/<[^>]*>/g, ''));
}

// Plain text as the HTML of one paragraph, its line breaks kept.
export function textParagraphHtml(text: string): string {
  return escapeText(text).replace(/\n/g, '<br>');
}

// The paragraph's visible text (for empty checks and plain previews).
export function plainText(html: string): string {
  return decodeEntities(html.replace(/<br\s*\/?>/gi, '\n').replace(/<[^>]*>/g, ''))
    .replace(/\s+/g, ' ')
    .trim();
}

function parseJson(text: string): Record<string, unknown> | null {
  try {
    const value = JSON.parse(text);
    return value && typeof value === 'object' && !Array.isArray(value) ? (value as Record<string, unknown>) : null;
  } catch {
    return null;
  }
}

const str = (v: unknown): string | null => (typeof v === 'string' ? v : null);

export function readExcerpt(payloadJson: string): BookExcerpt | null {
  const p = parseJson(payloadJson);
  if (!p || typeof p.excerpt_text !== 'string') return null;
  const ref = (p.book_ref && typeof p.book_ref === 'object' ? p.book_ref : {}) as Record<string, unknown>;
  return {
    book_uuid: str(ref.book_uuid),
    title: str(ref.title_snapshot),
    author: str(ref.author_snapshot),
    text: p.excerpt_text,
    cfi_range: str(p.cfi_range),
    href: str(p.href),
    chapter_label: str(p.chapter_label),
    locator_json: str(p.locator_json),
    highlight_uuid: str(p.highlight_uuid),
    line_color: str(p.line_color),
  };
}

export function readAiAnswer(payloadJson: string): AiAnswer | null {
  const p = parseJson(payloadJson);
  if (!p || typeof p.user_prompt !== 'string' || typeof p.output_text !== 'string') return null;
  const error = str(p.generation_error) || str(p.error_text) || null;
  return {
    prompt: p.user_prompt,
    label: str(p.prompt_label),
    output: p.output_text,
    status: str(p.status) ?? '',
    generationUuid: str(p.generation_uuid),
    generationStatus: str(p.generation_status),
    error,
    request: str(p.generation_request_json),
  };
}

// The payload of an AI block asked in the editor, until the start of its
// generation fills in the rest.
export function pendingAiPayload(question: string): string {
  return JSON.stringify({
    version: 1,
    block_kind: kAiResponseType,
    prompt_status: 'locked',
    status: 'loading',
    context_segments: [],
    selected_segments: [],
    source_context_segments: [],
    user_prompt: question,
    prompt_source: 'custom',
    output_text: '',
    error_text: '',
    stream_id: null,
    prompt_label: null,
    expanded_prompt: null,
    generation_uuid: null,
    generation_status: null,
    generation_request_json: null,
    generation_started_at: null,
    generation_finished_at: null,
    generation_error: null,
    generation_retry_of_block_uuid: null,
    generation_output_revision: 0,
  });
}

export interface SelectionExcerpt {
  book: { uuid: string; title: string; author: string | null };
  text: string;
  cfiRange: string | null;
  href?: string | null;
  chapterLabel?: string | null;
  locatorJson?: string | null;
  highlightUuid?: string | null;
  lineColor?: string | null;
}

// The payload of an excerpt block quoting a selection, in the payload's own
// key order.
export function excerptPayload(s: SelectionExcerpt): string {
  return JSON.stringify({
    version: 1,
    block_kind: kBookExcerptType,
    book_ref: { link_state: 'library_book', book_uuid: s.book.uuid, title_snapshot: s.book.title, author_snapshot: s.book.author },
    excerpt_text: s.text,
    cfi_range: s.cfiRange,
    href: s.href ?? null,
    chapter_label: s.chapterLabel ?? null,
    locator_label: s.chapterLabel ?? s.href ?? null,
    search_hint: s.text.slice(0, 120),
    locator_json: s.locatorJson ?? null,
    source_snapshot: null,
    highlight_uuid: s.highlightUuid ?? null,
    translation_block_uuid: null,
    translation_block_index: null,
    translation_text_start_offset: null,
    translation_text_end_offset: null,
    line_color: s.lineColor ?? null,
    source_role: null,
  });
}

// The input of `save_note_document` that creates a note about a selection:
// the excerpt, then the paragraph the user wrote (when any).
export function noteFromSelection(s: SelectionExcerpt, comment = ''): SaveNoteDocumentInput {
  const items: EditorItem[] = [{ kind: 'block', key: nextKey(), block: { block_uuid: newUuid(), block_type: kBookExcerptType, payload_json: excerptPayload(s) } }];
  if (comment.trim()) items.push({ kind: 'paragraph', key: nextKey(), html: textParagraphHtml(comment.trim()) });
  const { content, blocks } = documentOf(items);
  return { note_uuid: null, title: null, content, note_type: kRichNoteType, related_book_uuid: s.book.uuid, blocks, replace_blocks: true };
}

export interface TitleContextSegment {
  kind: 'user_text' | 'ai_response' | 'book_excerpt';
  text: string;
  book_title?: string | null;
  book_author?: string | null;
  book_uuid?: string | null;
  chapter_label?: string | null;
  href?: string | null;
}

// The note as context for an AI title: the paragraphs as the user's text,
// the excerpts with their book and place, the AI answers as answers.
export function titleContextSegments(items: readonly EditorItem[]): TitleContextSegment[] {
  const out: TitleContextSegment[] = [];
  for (const item of items) {
    if (item.kind === 'paragraph') {
      const text = plainText(item.html);
      if (text) out.push({ kind: 'user_text', text });
    } else if (item.block.block_type === kBookExcerptType) {
      const e = readExcerpt(item.block.payload_json);
      if (e) out.push({ kind: 'book_excerpt', text: e.text, book_title: e.title, book_author: e.author, book_uuid: e.book_uuid, chapter_label: e.chapter_label, href: e.href });
    } else if (item.block.block_type === kAiResponseType) {
      const a = readAiAnswer(item.block.payload_json);
      if (a) out.push({ kind: 'ai_response', text: a.output });
    }
  }
  return out;
}
