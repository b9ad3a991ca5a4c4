// The open book's notes through the back end: the notes about it with their
// previews, where each one's first excerpt stands in the book, and a new
// note quoting a selection.
import type { NoteDetail, NoteListNode, NotePageItem, SaveNoteDocumentInput } from '../ipc';
import { documentOf, editorItems, kBookExcerptType, noteFromSelection, paragraphText, plainText, readExcerpt, textParagraphHtml, type EditorItem } from '../notes/note_document';
import { backEnd, type Call } from './open_request';

// The most pages of a book's notes the panel reads.
const kMaxNotePages = 20;

export interface BookNoteRow {
  uuid: string;
  title: string | null;
  // The first excerpt's text and the note's first paragraph, as plain text.
  quote: string | null;
  text: string | null;
  chapter: string | null;
  // Where the first excerpt stands, when the note quotes this book.
  cfi: string | null;
  // The highlights its excerpts quote.
  highlightUuids: string[];
  updatedAt: number;
}

interface ExcerptMarker {
  note_uuid: string;
  cfi_range: string;
  highlight_uuid?: string | null;
  created_at: number;
}

// A highlight as its note quotes it.
export interface QuotedHighlight {
  uuid: string;
  text: string;
  cfi_range: string | null;
  chapter_label: string | null;
  // The colour its excerpt's line is drawn in.
  lineColor: string | null;
}

// The text of a note's paragraphs as the reader's note editor shows it:
// one paragraph a line, empty paragraphs left out.
export function noteText(detail: NoteDetail): string {
  return editorItems(detail.note.content, detail.blocks)
    .flatMap((item) => (item.kind === 'paragraph' ? [paragraphText(item.html).trim()] : []))
    .filter(Boolean)
    .join('\n');
}

// What saves `text` as the note of the highlight: a new note quoting it, or
// the stored note with its paragraphs replaced by the text, standing after
// the excerpt of the highlight; its other blocks, title and type stay.
export function highlightNoteInput(
  book: { uuid: string; title: string; author: string | null },
  highlight: QuotedHighlight,
  text: string,
  stored: NoteDetail | null,
): SaveNoteDocumentInput {
  const written = text.trim();
  if (!stored) {
    return noteFromSelection(
      { book, text: highlight.text, cfiRange: highlight.cfi_range, chapterLabel: highlight.chapter_label, highlightUuid: highlight.uuid, lineColor: highlight.lineColor },
      written,
    );
  }
  const blocks = editorItems(stored.note.content, stored.blocks).filter((item) => item.kind === 'block');
  const paragraph: EditorItem[] = written ? [{ kind: 'paragraph', key: 'text', html: textParagraphHtml(written) }] : [];
  const at = blocks.findIndex(
    (item) => item.kind === 'block' && item.block.block_type === kBookExcerptType && readExcerpt(item.block.payload_json)?.highlight_uuid === highlight.uuid,
  );
  const items = at < 0 ? [...blocks, ...paragraph] : [...blocks.slice(0, at + 1), ...paragraph, ...blocks.slice(at + 1)];
  const { content, blocks: upserts } = documentOf(items);
  return {
    note_uuid: stored.note.uuid,
    title: stored.note.title,
    content,
    note_type: stored.note.note_type,
    related_book_uuid: stored.note.related_book_uuid,
    blocks: upserts,
    replace_blocks: true,
  };
}

// A preview node as the text it shows.
function plain(node: NoteListNode): string {
  return node.text_format === 'inline_html' ? plainText(node.text) : node.text.replace(/\s+/g, ' ').trim();
}

// The rows of the panel, most recently changed first; each note leads to
// its earliest excerpt marker in the book.
export function bookNoteRows(items: readonly NotePageItem[], markers: readonly ExcerptMarker[]): BookNoteRow[] {
  const first = new Map<string, ExcerptMarker>();
  const quoted = new Map<string, string[]>();
  for (const m of markers) {
    const known = first.get(m.note_uuid);
    if (!known || m.created_at < known.created_at) first.set(m.note_uuid, m);
    if (m.highlight_uuid) quoted.set(m.note_uuid, [...(quoted.get(m.note_uuid) ?? []), m.highlight_uuid]);
  }
  return items
    .map(({ note, preview }) => {
      const excerpt = preview.nodes.find((n) => n.kind === 'book_excerpt');
      const paragraph = preview.nodes.find((n) => n.kind !== 'book_excerpt' && n.kind !== 'ai_response' && n.state !== 'pending' && plain(n));
      return {
        uuid: note.uuid,
        title: note.title?.trim() || null,
        quote: excerpt ? plain(excerpt) || null : null,
        text: paragraph ? plain(paragraph) : null,
        chapter: excerpt?.chapter_label ?? null,
        cfi: first.get(note.uuid)?.cfi_range ?? null,
        highlightUuids: quoted.get(note.uuid) ?? [],
        updatedAt: note.updated_at,
      };
    })
    .sort((a, b) => b.updatedAt - a.updatedAt || (a.uuid < b.uuid ? -1 : a.uuid > b.uuid ? 1 : 0));
}

// The written text of each highlight's note, by highlight uuid: of the
// note changed last when several quote one highlight.
export function highlightNoteTexts(rows: readonly BookNoteRow[]): Map<string, string> {
  const texts = new Map<string, string>();
  for (const row of rows) {
    if (!row.text) continue;
    for (const uuid of row.highlightUuids) if (!texts.has(uuid)) texts.set(uuid, row.text);
  }
  return texts;
}

export class BookNotes {
  constructor(
    readonly book: { uuid: string; title: string; author: string | null },
    private readonly call: Call = backEnd,
  ) {}

  async rows(): Promise<BookNoteRow[]> {
    const items: NotePageItem[] = [];
    let cursor: string | null = null;
    for (let i = 0; i < kMaxNotePages; i++) {
      const page = (await this.call('get_note_list_page', { bookUuid: this.book.uuid, cursor })) as { items: NotePageItem[]; next_cursor: string | null; has_more: boolean };
      items.push(...page.items);
      if (!page.has_more || !page.next_cursor) break;
      cursor = page.next_cursor;
    }
    const markers = (await this.call('get_note_excerpt_markers', { bookUuid: this.book.uuid }).catch(() => [])) as ExcerptMarker[];
    return bookNoteRows(items, markers);
  }

  // The note whose excerpt quotes the highlight (the earliest), or null.
  async ofHighlight(highlightUuid: string): Promise<NoteDetail | null> {
    const markers = (await this.call('get_note_excerpt_markers', { bookUuid: this.book.uuid })) as ExcerptMarker[];
    const quoting = markers.filter((m) => m.highlight_uuid === highlightUuid).sort((a, b) => a.created_at - b.created_at)[0];
    return quoting ? ((await this.call('get_note_detail', { noteUuid: quoting.note_uuid })) as NoteDetail) : null;
  }

  // Saves the text as the highlight's note; nothing is made for an empty
  // text when the highlight has no note yet.
  async saveForHighlight(highlight: QuotedHighlight, text: string, stored: NoteDetail | null): Promise<NoteDetail | null> {
    if (!stored && !text.trim()) return null;
    return (await this.call('save_note_document', { input: highlightNoteInput(this.book, highlight, text, stored) })) as NoteDetail;
  }

}
