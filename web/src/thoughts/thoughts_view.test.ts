// @vitest-environment happy-dom
import { h, render } from 'preact';
import { act } from 'preact/test-utils';
import { afterEach, expect, it } from 'vitest';
import { setBridge, type HighlightRecord } from '../ipc';
import { LibraryController } from '../main/library_controller';
import { ThoughtsController } from './thoughts_controller';
import { ThoughtsView } from './thoughts_view';

afterEach(() => {
  render(null, document.body);
  setBridge(null);
});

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
  setBridge({
    invoke: async (cmd: string) =>
      cmd === 'get_thoughts_page' ? { notes: [], highlights: [highlight], books: [], next_cursor: null, has_more: false } : cmd === 'get_library_shelf_page' ? { items: [], next_cursor: null, has_more: false } : [],
    listen: () => () => {},
    emit() {},
  } as never);
  const host = document.createElement('div');
  document.body.append(host);
  await act(async () => render(h(ThoughtsView, { s: new ThoughtsController(), c: new LibraryController() }), host));
  await act(async () => {});
  const directions = [...host.querySelectorAll('.thought-quote, .thought-where')].map((el) => [el.textContent, el.getAttribute('dir')]);
  expect(directions).toEqual([
    ['פרק ראשון זהו', 'auto'],
    ['ספר עברי · פרק ראשון', 'auto'],
  ]);
});
