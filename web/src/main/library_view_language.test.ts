// @vitest-environment happy-dom
// The library grid after the interface language changes: every card says its texts in the
// new language, also the cards whose book did not change.
import { h } from 'preact';
import { act } from 'preact/test-utils';
import { afterEach, describe, expect, it } from 'vitest';
import { setLanguage } from '../i18n';
import { renderLiveRoot, renderLiveRootsAgain } from '../i18n/live_roots';
import { setBridge, type Bridge } from '../ipc';
import { LibraryController } from './library_controller';
import { BookGrid } from './library_view';

function backEnd(): void {
  const replies: Record<string, () => unknown> = {
    get_library_shelf_page: () => ({
      items: [{ item_kind: 'book', book: { uuid: 'a', title: 'Untitled', author: null, is_pinned: false }, folder: null }],
      next_cursor: null,
      has_more: false,
    }),
    get_book_folder_summaries: () => [],
    get_book_tag_names: () => [],
    list_activity_jobs: () => [],
  };
  const bridge: Bridge = {
    async invoke(cmd) {
      const reply = replies[cmd];
      return reply ? reply() : null;
    },
    listen: () => () => {},
    emit() {},
  };
  setBridge(bridge);
}

function sized(width: number, height: number): HTMLElement {
  const el = document.createElement('div');
  Object.defineProperty(el, 'clientWidth', { value: width });
  Object.defineProperty(el, 'clientHeight', { value: height });
  document.body.append(el);
  return el;
}

describe('the library grid', () => {
  afterEach(() => setLanguage('en'));

  it('says the texts of a card again in the language chosen meanwhile', async () => {
    backEnd();
    setLanguage('en');
    const c = new LibraryController();
    const host = sized(900, 600);
    const scroller = sized(900, 600);
    const empty = sized(0, 0);
    await act(async () => {
      renderLiveRoot(h(BookGrid, { c, host, scroller, empty }), host);
      c.start();
      await new Promise((r) => setTimeout(r, 0));
    });
    const author = () => host.querySelector('.card-author')?.textContent;
    expect(author()).toBe('Unknown author');
    setLanguage('zh-Hans');
    await act(async () => renderLiveRootsAgain());
    expect(author()).toBe('未知作者');
  });
});
