import { describe, expect, it } from 'vitest';
import type { HighlightRecord, NotePageItem } from '../ipc';
import { flush, tableBackEnd, useFakeTimersAndNoBridgeAfter } from '../ipc/controller_test_support';
import { pageEntries, ThoughtsController } from './thoughts_controller';
import { en } from '../i18n/en';

const note = (uuid: string, created: number, text = 'text'): NotePageItem => ({
  note: { uuid, title: null, note_type: 'note_v2_rich_blocks', related_book_uuid: 'b1', created_at: created, updated_at: created },
  preview: { source_revision: 's', phase: 'ready', revision: 'r', nodes: [{ id: 'p', kind: 'paragraph', state: 'ready', text_format: 'inline_html', label: null, text, line_color: null, source_book_uuid: null, chapter_label: null }] },
});

const highlight = (uuid: string, created: number): HighlightRecord => ({
  uuid,
  book_uuid: 'b1',
  book_title: 'Book',
  book_author: null,
  source_type: 'reader',
  source_id: null,
  locator_json: null,
  cfi_range: 'epubcfi(/6/2)',
  text: 'marked',
  color: 'yellow',
  style: 'highlight',
  href: null,
  chapter_label: null,
  created_at: created,
  updated_at: created,
  deleted_at: null,
});

// A back end answering from a table; every call is recorded.
function fakeBackEnd(handlers: Record<string, (args: Record<string, unknown>) => unknown>) {
  const { calls, send } = tableBackEnd(handlers);
  return { calls, notice: (changes: unknown) => send('brindlequay:core-domain-changes', { changes }) };
}

const emptyPage = { notes: [], highlights: [], books: [], next_cursor: null, has_more: false };

useFakeTimersAndNoBridgeAfter();

describe('pageEntries', () => {
  it('puts a page in feed order: newest first, highlights before notes at one time, then uuid', () => {
    const entries = pageEntries({ notes: [note('n2', 5), note('n1', 9), note('n3', 5)], highlights: [highlight('h1', 5), highlight('h0', 12)] });
    expect(entries.map((e) => `${e.kind}:${e.uuid}`)).toEqual(['highlight:h0', 'note:n1', 'highlight:h1', 'note:n2', 'note:n3']);
  });
});

describe('ThoughtsController', () => {
  it('pages with the cursor and restarts for another book', async () => {
    const be = fakeBackEnd({
      get_thoughts_page: (a) => {
        const q = a.query as { group_by_book: boolean; book_uuid: string | null };
        if (q.group_by_book) return emptyPage;
        if (a.cursor === 'c1') return { ...emptyPage, notes: [note('n0', 1)] };
        return { ...emptyPage, notes: [note('n1', 5)], highlights: [highlight('h1', 6)], next_cursor: 'c1', has_more: true };
      },
    });
    const c = new ThoughtsController();
    c.start();
    await flush();
    expect(c.state.get().entries.map((e) => e.uuid)).toEqual(['h1', 'n1']);
    await c.loadMore();
    expect(c.state.get().entries.map((e) => e.uuid)).toEqual(['h1', 'n1', 'n0']);
    expect(c.state.get().hasMore).toBe(false);
    c.setBook('b7');
    await flush();
    const last = be.calls.filter((x) => x.cmd === 'get_thoughts_page').pop()!;
    expect(last.args).toEqual({ query: { book_uuid: 'b7', group_by_book: false, show_notes: true, show_highlights: true }, cursor: null });
  });

  it('refreshes the previews of shown notes and reloads for anything else', async () => {
    let text = 'before';
    const be = fakeBackEnd({
      get_thoughts_page: () => ({ ...emptyPage, notes: [note('n1', 5, text)] }),
      get_note_previews: (a) => ({ request_generation: a.requestGeneration, items: [{ note_uuid: 'n1', preview: note('n1', 5, 'after').preview }] }),
    });
    const c = new ThoughtsController();
    c.start();
    await flush();
    const pages = () => be.calls.filter((x) => x.cmd === 'get_thoughts_page').length;
    const before = pages();
    be.notice({ notes: [{ entity_uuid: 'n1', owner_book_uuids: [] }] });
    await flush();
    expect(pages()).toBe(before + 1); // the book filter only
    const shown = c.state.get().entries[0];
    expect(shown.kind === 'note' && shown.item.preview.nodes[0].text).toBe('after');

    text = 'new list';
    be.notice({ notes: [{ entity_uuid: 'unknown', owner_book_uuids: [] }] });
    await flush();
    expect(pages()).toBe(before + 3);
    be.notice({ library_book_uuids: ['b1'] });
    await flush();
    expect(pages()).toBe(before + 3);
  });

  it('saves the edited note as its whole block list, paragraphs kept to inline formats', async () => {
    const be = fakeBackEnd({
      get_thoughts_page: () => emptyPage,
      get_note_detail: () => ({
        note: { uuid: 'n1', title: 'T', content: '<div>one</div><div data-note-block-id="e" data-note-block-type="book_excerpt"></div>', note_type: 'note_v2_rich_blocks', related_book_uuid: 'b1', created_at: 1, updated_at: 1, deleted_at: null },
        blocks: [{ block_uuid: 'e', note_uuid: 'n1', block_type: 'book_excerpt', payload_json: '{"excerpt_text":"q"}', sort_order: 0, created_at: 1, updated_at: 1, deleted_at: null }],
      }),
      save_note_document: (a) => ({ ...(a.input as object), created: false, changed: true }),
      delete_thought_note: () => ({ deleted_highlight_uuid: null }),
    });
    const c = new ThoughtsController();
    await c.open('n1');
    const editor = c.state.get().editor!;
    expect(editor.items.map((i) => i.kind)).toEqual(['paragraph', 'block']);
    c.setTitle('New title');
    c.setParagraph(editor.items[0].key, '<span>one</span><div>two</div>');
    c.moveItem(editor.items[1].key, -1);
    expect(await c.save()).toBe(true);
    const save = be.calls.find((x) => x.cmd === 'save_note_document')!.args.input as Record<string, unknown>;
    expect(save).toMatchObject({
      note_uuid: 'n1',
      title: 'New title',
      content: '<div data-note-block-id="e" data-note-block-type="book_excerpt"></div><div>one<br>two</div>',
      related_book_uuid: 'b1',
      replace_blocks: true,
    });
    expect(c.state.get().editor!.dirty).toBe(false);
    await c.remove('n1');
    expect(c.state.get().editor).toBeNull();
    expect(be.calls.find((x) => x.cmd === 'delete_thought_note')!.args).toEqual({ noteUuid: 'n1' });
  });

  it('keeps the editor open with the error when saving fails', async () => {
    fakeBackEnd({
      get_note_detail: () => ({
        note: { uuid: 'n1', title: null, content: '<div>x</div>', note_type: 'note_v2_rich_blocks', related_book_uuid: null, created_at: 1, updated_at: 1, deleted_at: null },
        blocks: [],
      }),
      save_note_document: () => {
        throw 'note block x belongs to another note';
      },
    });
    const c = new ThoughtsController();
    await c.open('n1');
    c.setTitle('x');
    expect(await c.save()).toBe(false);
    expect(c.state.get().editor).toMatchObject({ dirty: true, saving: false, error: en['error.unexpected'] });
  });

  it.each([
    ['1', { title: 'Whale lore' }, { ai: true, title: 'Whale lore', dirty: true, error: null }],
    ['1', { code: 'model_missing_key', message: 'brindlequay.ai_config: missing fast llm api key' }, { ai: true, title: 'T', dirty: false, error: en['error.model_missing_key'] }],
    ['0', null, { ai: false, title: 'T' }],
  ])('with ai.enabled %s a suggested title gives %j', async (enabled, reply, expected) => {
    const be = fakeBackEnd({
      get_setting: () => enabled,
      get_note_detail: () => ({
        note: { uuid: 'n1', title: 'T', content: '<div>my <b>thought</b></div><div data-note-block-id="e" data-note-block-type="book_excerpt"></div>', note_type: 'note_v2_rich_blocks', related_book_uuid: 'b1', created_at: 1, updated_at: 1, deleted_at: null },
        blocks: [{ block_uuid: 'e', note_uuid: 'n1', block_type: 'book_excerpt', payload_json: '{"excerpt_text":"Call me Ishmael.","chapter_label":"Loomings","book_ref":{"book_uuid":"b1","title_snapshot":"Moby-Dick"}}', sort_order: 0, created_at: 1, updated_at: 1, deleted_at: null }],
      }),
      suggest_note_title_command: () => {
        if (reply && 'code' in reply) throw reply;
        return reply;
      },
    });
    const c = new ThoughtsController();
    await c.open('n1');
    if (enabled === '1') await c.suggestTitle();
    expect(c.state.get().editor).toMatchObject({ ...expected, suggesting: false });
    if (enabled !== '1') return;
    const request = be.calls.find((x) => x.cmd === 'suggest_note_title_command')!.args.request as { context_segments: unknown[] };
    expect(request.context_segments).toEqual([
      { kind: 'user_text', text: 'my thought' },
      { kind: 'book_excerpt', text: 'Call me Ishmael.', book_title: 'Moby-Dick', book_author: null, book_uuid: 'b1', chapter_label: 'Loomings', href: null },
    ]);
  });
});
