// @vitest-environment happy-dom
import { act } from 'preact/test-utils';
import { describe, expect, it } from 'vitest';
import { translate } from '../i18n';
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

describe("the note editor's item buttons", () => {
  async function openEditor(content: string) {
    const note = {
      note: { uuid: 'n1', title: 'Tides', note_type: 'note_v2_rich_blocks', related_book_uuid: null, created_at: 5, updated_at: 5 },
      preview: { source_revision: 's', phase: 'ready', revision: 'r', nodes: [] },
    };
    const host = await showThoughts({ notes: [note], highlights: [], books: [], next_cursor: null, has_more: false }, { note: { ...note.note, content, deleted_at: null }, blocks: [] });
    await press(host.querySelector('.thought-open'));
    return host;
  }
  const tools = (host: HTMLElement) => [...host.querySelectorAll<HTMLButtonElement>('.note-item-tools button')];

  it('are named after their item, in English and in Chinese', async () => {
    const host = await openEditor('<div>The tide comes in <b>twice</b> a day, they say</div><div>潮水每天涨两次，人们这样说，我们也这样相信了很多年</div><div></div>');
    expect(tools(host).map((b) => b.getAttribute('aria-label'))).toEqual([
      'Move up: The tide comes in twice…',
      'Move down: The tide comes in twice…',
      'Remove from the note: The tide comes in twice…',
      // Chinese, with no spaces between its words, cut at its 24th character.
      'Move up: 潮水每天涨两次，人们这样说，我们也这样相信了很多…',
      'Move down: 潮水每天涨两次，人们这样说，我们也这样相信了很多…',
      'Remove from the note: 潮水每天涨两次，人们这样说，我们也这样相信了很多…',
      'Move up: item 3',
      'Move down: item 3',
      'Remove from the note: item 3',
    ]);
    expect(translate('zh-Hans', 'thoughts.editor.move_up_item', { item: '潮水' })).toBe('上移：潮水');
  });

  it.each([
    ['Move up, its item reaching the top', 3, 0, 'Move up: second'],
    ['Move down, its item reaching the bottom', 1, 4, 'Move down: first'],
  ])('keep the focus on %s, the button there only unavailable', async (_, pressed, unavailable, name) => {
    const host = await openEditor('<div>first</div><div>second</div>');
    const button = tools(host)[pressed];
    await press(button);
    expect([...host.querySelectorAll('.note-item')].map((el) => el.querySelector('.note-item-tools')!.previousElementSibling!.textContent)).toEqual(['second', 'first']);
    expect(document.activeElement).toBe(button);
    expect(tools(host)[unavailable]).toBe(button);
    expect([button.disabled, button.getAttribute('aria-disabled'), button.getAttribute('aria-label')]).toEqual([false, 'true', name]);
    // A press there moves nothing.
    await press(button);
    expect([...host.querySelectorAll('.note-item')].map((el) => el.querySelector('.note-item-tools')!.previousElementSibling!.textContent)).toEqual(['second', 'first']);
    expect(document.activeElement).toBe(button);
  });
});
