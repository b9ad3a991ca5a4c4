// @vitest-environment happy-dom
import { act } from 'preact/test-utils';
import { expect, it } from 'vitest';
import { setBridge, type HighlightRecord } from '../ipc';
import { flush } from '../ipc/controller_test_support';
import { LibraryController } from '../main/library_controller';
import { mountPage, press, unmountPagesAfterEach } from '../view_test_support';
import { ThoughtsController } from './thoughts_controller';
import { ThoughtsView } from './thoughts_view';

unmountPagesAfterEach();

// The Thoughts tab over a back end that answers with this page of
// thoughts, the note's detail, and an empty library.
function showThoughts(page: object, detail: object | null = null) {
  const replies: Record<string, unknown> = { get_thoughts_page: page, get_note_detail: detail, get_library_shelf_page: { items: [], next_cursor: null, has_more: false } };
  setBridge({ invoke: async (cmd: string) => replies[cmd] ?? null, listen: () => () => {}, emit() {} } as never);
  return mountPage(ThoughtsView, { s: new ThoughtsController(), c: new LibraryController() });
}

it('sets a Hebrew highlight (its bar on its right) and where it stands in their own direction under an English interface', async () => {
  const highlight = {
    uuid: 'h1',
    book_uuid: 'b1',
    book_title: 'ספר עברי',
    book_author: null,
    source_type: 'reader',
    source_id: null,
    locator_json: null,
    cfi_range: 'epubcfi(/6/2)',
    text: 'פרק ראשון זהו',
    color: 'yellow',
    style: 'highlight',
    href: null,
    chapter_label: 'פרק ראשון',
    created_at: 6,
    updated_at: 6,
    deleted_at: null,
  } as HighlightRecord;
  const host = await showThoughts({ notes: [], highlights: [highlight], books: [], next_cursor: null, has_more: false });
  const directions = [...host.querySelectorAll('.thought-quote, .thought-where')].map((el) => [el.textContent, el.getAttribute('dir')]);
  expect(directions).toEqual([
    ['פרק ראשון זהו', 'auto'],
    ['ספר עברי · פרק ראשון', 'auto'],
  ]);
});

it.each([
  ['Escape', (editor: Element) => editor.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }))],
  ['its close button', (editor: Element) => (editor.querySelector('.sheet-header .icon-button') as HTMLElement).click()],
])("gives the focus back to the note's card when the editor is closed with %s", async (_how, close) => {
  const note = {
    note: { uuid: 'n1', title: 'Tides', note_type: 'note_v2_rich_blocks', related_book_uuid: null, created_at: 5, updated_at: 5 },
    preview: { source_revision: 's', phase: 'ready', revision: 'r', nodes: [] },
  };
  const host = await showThoughts({ notes: [note], highlights: [], books: [], next_cursor: null, has_more: false }, { note: { ...note.note, content: '<div>one</div>', deleted_at: null }, blocks: [] });
  const card = host.querySelector<HTMLElement>('.thought-open')!;
  await press(card);
  const editor = host.querySelector('.note-editor')!;
  expect(document.activeElement?.classList.contains('note-title')).toBe(true);
  await act(async () => close(editor));
  await act(flush);
  expect(host.querySelector('.note-editor')).toBeNull();
  expect(document.activeElement).toBe(card);
});
