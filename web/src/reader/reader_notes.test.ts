import { describe, expect, it } from 'vitest';
import type { NoteDetail, NoteListNode, NotePageItem } from '../ipc';
import { bookNoteRows, BookNotes, highlightNoteInput, highlightNoteTexts, noteText, type BookNoteRow } from './reader_notes';

const node = (kind: string, text: string, extra: Partial<NoteListNode> = {}): NoteListNode => ({
  id: `${kind}-${text}`,
  kind,
  state: 'ready',
  text_format: kind === 'book_excerpt' ? 'plain' : 'inline_html',
  label: null,
  text,
  line_color: null,
  source_book_uuid: null,
  chapter_label: null,
  ...extra,
});
const item = (uuid: string, updated: number, nodes: NoteListNode[], title: string | null = null): NotePageItem => ({
  note: { uuid, title, note_type: 'note_v2_rich_blocks', related_book_uuid: 'b1', created_at: 1, updated_at: updated },
  preview: { source_revision: 's', phase: 'ready', revision: 'r', nodes },
});

describe('bookNoteRows', () => {
  const cases: Array<{
    name: string;
    items: NotePageItem[];
    markers: Array<{ note_uuid: string; cfi_range: string; created_at: number; highlight_uuid?: string | null }>;
    want: unknown[];
  }> = [
    {
      name: 'an excerpt and a paragraph, leading to the excerpt',
      items: [item('n1', 5, [node('book_excerpt', 'the lazy  dog', { chapter_label: 'One' }), node('paragraph', 'so <b>lazy</b> &amp; slow')])],
      markers: [{ note_uuid: 'n1', cfi_range: 'epubcfi(/6/4!/4,/1:0,/1:8)', created_at: 2 }],
      want: [{ uuid: 'n1', quote: 'the lazy dog', text: 'so lazy & slow', chapter: 'One', cfi: 'epubcfi(/6/4!/4,/1:0,/1:8)' }],
    },
    {
      name: 'the earliest of several markers; a blank title counts as none',
      items: [item('n1', 5, [node('book_excerpt', 'q')], '  ')],
      markers: [
        { note_uuid: 'n1', cfi_range: 'epubcfi(/6/8)', created_at: 9 },
        { note_uuid: 'n1', cfi_range: 'epubcfi(/6/2)', created_at: 3 },
        { note_uuid: 'other', cfi_range: 'epubcfi(/6/1)', created_at: 1 },
      ],
      want: [{ uuid: 'n1', title: null, cfi: 'epubcfi(/6/2)' }],
    },
    {
      name: 'a note without an excerpt has no place; pending and empty paragraphs are skipped',
      items: [item('n1', 5, [node('paragraph', 'draft', { state: 'pending' }), node('paragraph', '<br>'), node('paragraph', 'written')], 'Plan')],
      markers: [],
      want: [{ uuid: 'n1', title: 'Plan', quote: null, text: 'written', chapter: null, cfi: null }],
    },
    {
      name: 'the highlights its excerpts quote',
      items: [item('n1', 5, [node('book_excerpt', 'q'), node('paragraph', 'mine')]), item('n2', 4, [])],
      markers: [
        { note_uuid: 'n1', cfi_range: 'epubcfi(/6/2)', created_at: 1, highlight_uuid: 'h1' },
        { note_uuid: 'n1', cfi_range: 'epubcfi(/6/4)', created_at: 2, highlight_uuid: null },
        { note_uuid: 'n1', cfi_range: 'epubcfi(/6/6)', created_at: 3, highlight_uuid: 'h2' },
      ],
      want: [{ uuid: 'n1', highlightUuids: ['h1', 'h2'] }, { uuid: 'n2', highlightUuids: [] }],
    },
    {
      name: 'most recently changed first, then by uuid',
      items: [item('b', 5, []), item('c', 9, []), item('a', 5, [])],
      markers: [],
      want: [{ uuid: 'c' }, { uuid: 'a' }, { uuid: 'b' }],
    },
  ];
  it.each(cases)('$name', ({ items, markers, want }) => {
    expect(bookNoteRows(items, markers)).toMatchObject(want);
  });
});

describe('highlightNoteTexts', () => {
  const row = (uuid: string, text: string | null, highlightUuids: string[]): BookNoteRow => ({
    uuid,
    title: null,
    quote: null,
    text,
    chapter: null,
    cfi: null,
    highlightUuids,
    updatedAt: 0,
  });
  it('gives each highlight the text of the first note (the last changed) quoting it that has text', () => {
    const texts = highlightNoteTexts([row('n1', null, ['h1']), row('n2', 'newer', ['h1', 'h2']), row('n3', 'older', ['h2', 'h3'])]);
    expect(Object.fromEntries(texts)).toEqual({ h1: 'newer', h2: 'newer', h3: 'older' });
  });
});

describe('BookNotes', () => {
  it('reads every page of the book and its markers, and saves a note quoting a highlight', async () => {
    const calls: Array<[string, Record<string, unknown> | undefined]> = [];
    const pages: Record<string, unknown> = {
      '': { items: [item('n1', 2, [])], next_cursor: 'c2', has_more: true },
      c2: { items: [item('n2', 1, [])], next_cursor: null, has_more: false },
    };
    const call = async (cmd: string, args?: Record<string, unknown>) => {
      calls.push([cmd, args]);
      if (cmd === 'get_note_list_page') return pages[(args?.cursor as string | null) ?? ''];
      if (cmd === 'get_note_excerpt_markers') throw new Error('not there');
      return null;
    };
    const notes = new BookNotes({ uuid: 'b1', title: 'Reader Window', author: null }, call);
    expect((await notes.rows()).map((r) => r.uuid)).toEqual(['n1', 'n2']);
    expect(calls.map(([c, a]) => [c, a?.cursor])).toEqual([
      ['get_note_list_page', null],
      ['get_note_list_page', 'c2'],
      ['get_note_excerpt_markers', undefined],
    ]);

    calls.length = 0;
    await notes.saveForHighlight({ uuid: 'h1', text: 'The', cfi_range: 'epubcfi(/6/4!/4,/1:0,/1:3)', chapter_label: 'One', lineColor: '#F6D768' }, ' so it <begins>\n', null);
    const [cmd, args] = calls[0];
    const input = args?.input as { related_book_uuid: string; blocks: Array<{ block_type: string; payload_json: string }>; content: string };
    expect(cmd).toBe('save_note_document');
    expect(input.related_book_uuid).toBe('b1');
    expect(input.blocks.map((b) => b.block_type)).toEqual(['book_excerpt']);
    expect(JSON.parse(input.blocks[0].payload_json)).toMatchObject({
      excerpt_text: 'The',
      cfi_range: 'epubcfi(/6/4!/4,/1:0,/1:3)',
      chapter_label: 'One',
      highlight_uuid: 'h1',
      line_color: '#F6D768',
      book_ref: { book_uuid: 'b1', title_snapshot: 'Reader Window' },
    });
    expect(input.content).toContain(`data-note-block-id="${(input.blocks[0] as unknown as { block_uuid: string }).block_uuid}"`);
    expect(input.content).toMatch(/<\/div><div>so it &lt;begins&gt;<\/div>$/);
  });
});

describe('the note of a highlight', () => {
  const book = { uuid: 'b1', title: 'Reader Window', author: null };
  const quoted = { uuid: 'h1', text: 'The', cfi_range: 'epubcfi(/6/4)', chapter_label: 'One', lineColor: null };
  const excerpt = (uuid: string, highlight: string) => ({
    block_uuid: uuid,
    note_uuid: 'n1',
    block_type: 'book_excerpt',
    payload_json: JSON.stringify({ excerpt_text: 'x', highlight_uuid: highlight }),
    sort_order: 0,
    created_at: 1,
    updated_at: 1,
    deleted_at: null,
  });
  const stored = (content: string, blocks = [excerpt('e1', 'h1')]): NoteDetail => ({
    note: { uuid: 'n1', title: 'Kept title', note_type: 'note_v2_rich_blocks', related_book_uuid: 'b1', content, created_at: 1, updated_at: 2, deleted_at: null },
    blocks,
  });
  const place = (uuid: string) => `<div data-note-block-id="${uuid}" data-note-block-type="book_excerpt"></div>`;

  it.each([
    ['one paragraph a line, line breaks kept, empty ones left out', `${place('e1')}<div>first &amp; <b>bold</b></div><div><br></div><div>a<br>b</div>`, 'first & bold\na\nb'],
    ['no paragraphs', place('e1'), ''],
  ])('shows %s', (_, content, text) => expect(noteText(stored(content))).toBe(text));

  it.each([
    ['the text replaces the paragraphs after the excerpt of the highlight, other blocks stay', `<div>before</div>${place('e1')}<div>old</div>${place('e2')}`, 'new\nline', `${place('e1')}<div>new<br>line</div>${place('e2')}`, ['e1', 'e2']],
    ['an empty text leaves the excerpt alone', `${place('e1')}<div>old</div>`, '  ', place('e1'), ['e1']],
  ])('saves: %s', (_, content, text, saved, blocks) => {
    const input = highlightNoteInput(book, quoted, text, stored(content, [excerpt('e1', 'h1'), excerpt('e2', 'h2')]));
    expect(input).toMatchObject({ note_uuid: 'n1', title: 'Kept title', content: saved, replace_blocks: true });
    expect(input.blocks.map((b) => b.block_uuid)).toEqual(blocks);
  });

  it('finds the earliest note quoting the highlight, and makes none for an empty text', async () => {
    const calls: string[] = [];
    const call = async (cmd: string, args?: Record<string, unknown>) => {
      calls.push(`${cmd} ${JSON.stringify(args)}`);
      if (cmd === 'get_note_excerpt_markers')
        return [
          { note_uuid: 'late', cfi_range: 'c', highlight_uuid: 'h1', created_at: 9 },
          { note_uuid: 'other', cfi_range: 'c', highlight_uuid: 'h2', created_at: 1 },
          { note_uuid: 'n1', cfi_range: 'c', highlight_uuid: 'h1', created_at: 3 },
        ];
      if (cmd === 'get_note_detail') return stored(place('e1'));
      return null;
    };
    const notes = new BookNotes(book, call);
    expect((await notes.ofHighlight('h1'))?.note.uuid).toBe('n1');
    expect(calls.at(-1)).toBe('get_note_detail {"noteUuid":"n1"}');
    expect(await notes.ofHighlight('h3')).toBeNull();
    calls.length = 0;
    expect(await notes.saveForHighlight(quoted, ' \n ', null)).toBeNull();
    expect(calls).toEqual([]);
  });
});
