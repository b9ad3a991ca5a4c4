// The open book's notes through the back end: the notes about it with their
// previews, where each one's first excerpt stands in the book, and a new
// note quoting a selection.
import type { NoteListNode, NotePageItem } from '../ipc';
import { noteFromSelection, plainText } from '../notes/note_document';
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
  updatedAt: number;
}

interface ExcerptMarker {
  note_uuid: string;
  cfi_range: string;
  created_at: number;
}

// A preview node as the text it shows.
function plain(node: NoteListNode): string {
  return node.text_format === 'inline_html' ? plainText(node.text) : node.text.replace(/\s+/g, ' ').trim();
}

// The rows of the panel, most recently changed first; each note leads to
// its earliest excerpt marker in the book.
export function bookNoteRows(items: readonly NotePageItem[], markers: readonly ExcerptMarker[]): BookNoteRow[] {
  const first = new Map<string, ExcerptMarker>();
  for (const m of markers) {
    const known = first.get(m.note_uuid);
    if (!known || m.created_at < known.created_at) first.set(m.note_uuid, m);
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
        updatedAt: note.updated_at,
      };
    })
    .sort((a, b) => b.updatedAt - a.updatedAt || (a.uuid < b.uuid ? -1 : a.uuid > b.uuid ? 1 : 0));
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

  // A new note whose one block quotes the selection.
  add(selection: { cfi: string; text: string; chapter: string | null }): Promise<unknown> {
    const input = noteFromSelection({ book: this.book, text: selection.text, cfiRange: selection.cfi, chapterLabel: selection.chapter });
    return this.call('save_note_document', { input });
  }
}
