import { describe, expect, it } from 'vitest';
import { compare } from '../surface/renderer/epub_cfi';
import { BookMarks, type Bookmark, type Highlight } from './reader_marks';
import type { Relocation } from '../surface/protocol';

function recorder(replies: Record<string, unknown> = {}) {
  const calls: Array<[string, Record<string, unknown> | undefined]> = [];
  const call = async (cmd: string, args?: Record<string, unknown>) => {
    calls.push([cmd, args]);
    const reply = replies[cmd];
    return typeof reply === 'function' ? reply(args) : (reply ?? null);
  };
  return { calls, call };
}

const page = (cfi: string | null, endCfi: string | null = null): Relocation => ({
  cfi,
  endCfi,
  fraction: 0.25,
  chapter: 'One',
  snippet: 'The quick',
  sectionIndex: 1,
  sectionMinutesLeft: null,
  moved: true,
});
const bookmark = (cfi: string): Bookmark => ({ uuid: `u-${cfi}`, cfi, chapter_label: null, text_snapshot: null, percentage: null });

describe('BookMarks.toggleBookmark', () => {
  it.each([
    ['sets one at the page start', page('epubcfi(/6/4!/4/2/1:0)'), [], 'upsert_book_bookmark', true],
    ['removes the one at the page start', page('epubcfi(/6/4!/4/2/1:0)'), [bookmark('epubcfi(/6/4!/4/2/1:0)')], 'delete_book_bookmark', false],
    ['removes one inside the page', page('epubcfi(/6/4!/4/2/1:0)', 'epubcfi(/6/4!/4/20/1:0)'), [bookmark('epubcfi(/6/4!/4/8/1:0)')], 'delete_book_bookmark', false],
    ['sets one beside a bookmark on another page', page('epubcfi(/6/6!/4/2/1:0)', 'epubcfi(/6/6!/4/20/1:0)'), [bookmark('epubcfi(/6/4!/4/8/1:0)')], 'upsert_book_bookmark', true],
    ['does nothing without a position', page(null), [], null, false],
  ])('%s', async (_, at, existing, command, after) => {
    const r = recorder();
    expect(await new BookMarks('b1', r.call).toggleBookmark(at, existing, compare)).toBe(after);
    expect(r.calls.map(([c]) => c)).toEqual(command ? [command] : []);
    if (command === 'upsert_book_bookmark')
      expect(r.calls[0][1]).toEqual({
        bookUuid: 'b1',
        payload: { cfi: at.cfi, href: null, chapter_label: 'One', text_snapshot: 'The quick', percentage: 0.25 },
      });
    if (command === 'delete_book_bookmark') expect(r.calls[0][1]).toEqual({ bookUuid: 'b1', cfi: existing[0].cfi });
  });
});

describe('BookMarks highlights', () => {
  const h: Highlight = { uuid: 'h1', cfi_range: 'epubcfi(/6/4!/4/2,/1:0,/1:3)', text: 'dog', color: 'yellow', chapter_label: 'One' };
  it.each([
    [
      'a new highlight is one payload without matching ranges',
      (m: BookMarks) => m.addHighlight(h.cfi_range!, 'dog', '#F6D768', 'One'),
      'apply_book_highlight_appearance',
      {
        bookUuid: 'b1',
        payload: { text: 'dog', color: '#F6D768', source_type: 'reader', cfi_range: h.cfi_range, style: 'highlight', chapter_label: 'One' },
        matchingCfiRanges: [],
      },
    ],
    [
      'a recolour matches the highlight by its range',
      (m: BookMarks) => m.recolour(h, '#77C98F'),
      'apply_book_highlight_appearance',
      { bookUuid: 'b1', payload: { text: 'dog', color: '#77C98F', cfi_range: h.cfi_range, style: 'highlight' }, matchingCfiRanges: [h.cfi_range] },
    ],
    ['a delete names the highlight', (m: BookMarks) => m.removeHighlight(h), 'delete_book_highlight_by_uuid', { highlightUuid: 'h1' }],
    [
      'a move names the highlight and its new range',
      (m: BookMarks) => m.moveHighlight(h, 'epubcfi(/6/4!/4/2/4/2/1:0)'),
      'move_book_highlight',
      { bookUuid: 'b1', highlightUuid: 'h1', cfiRange: 'epubcfi(/6/4!/4/2/4/2/1:0)' },
    ],
  ])('%s', async (_, act, command, args) => {
    const r = recorder();
    await act(new BookMarks('b1', r.call));
    expect(r.calls).toEqual([[command, args]]);
  });
});

describe('BookMarks.search', () => {
  // A hit whose snippet marks the query.
  const fox = (hit: object) => ({ snippet: 'a <mark>fox</mark>', marked_terms: ['fox'], ...hit });
  it.each([
    ['an empty query asks nothing', '  ', [], []],
    ['hits of other books are dropped', 'fox', [fox({ book_uuid: 'b1' }), fox({ book_uuid: 'b2' })], [fox({ book_uuid: 'b1' })]],
    [
      'the hits are listed in book order, the better first within a passage',
      'fox',
      [
        fox({ book_uuid: 'b1', section_index: 5, chunk_index: 0, score: 9 }),
        fox({ book_uuid: 'b1', section_index: 2, chunk_index: 3, score: 8 }),
        fox({ book_uuid: 'b1', section_index: 2, chunk_index: 1, score: 7 }),
        fox({ book_uuid: 'b1', section_index: 2, chunk_index: 3, score: 6 }),
      ],
      [
        fox({ book_uuid: 'b1', section_index: 2, chunk_index: 1, score: 7 }),
        fox({ book_uuid: 'b1', section_index: 2, chunk_index: 3, score: 8 }),
        fox({ book_uuid: 'b1', section_index: 2, chunk_index: 3, score: 6 }),
        fox({ book_uuid: 'b1', section_index: 5, chunk_index: 0, score: 9 }),
      ],
    ],
  ])('%s', async (_, query, reply, hits) => {
    const r = recorder({ search_text: reply });
    expect(await new BookMarks('b1', r.call).search(query)).toEqual(hits.map((hit) => ({ hit, near: false })));
    if (query.trim()) expect(r.calls).toEqual([['search_text', { query, scope: { bookUuid: 'b1', sourceKinds: ['book_text'] } }]]);
  });
});

describe('BookMarks.menuPlan', () => {
  it('asks for the plan with the stored settings', async () => {
    const settings: Record<string, string> = { 'reader.text_menu.v1': '["copy","note","auto"]', 'reader.lookup_action': 'web' };
    const r = recorder({ get_setting: (a: { key: string }) => settings[a.key], reader_text_menu_plans: { short: ['copy', 'note', 'web'], highlightAsMenuItem: false, long: [] } });
    expect(await new BookMarks('b1', r.call).menuPlan()).toEqual({ actions: ['copy', 'note', 'web'], highlightAsMenuItem: false, ai: false });
    expect(r.calls.at(-1)).toEqual(['reader_text_menu_plans', { configuration: '["copy","note","auto"]', lookup: 'web', ai: false, system: false }]);
  });

  it.each([
    [{ 'ai.enabled': '1', 'llm.model.base_url': 'https://m.example', 'llm.model.model': 'small' }, true],
    [{ 'ai.enabled': '0', 'llm.model.base_url': 'https://m.example', 'llm.model.model': 'small' }, false],
    [{ 'ai.enabled': '1', 'llm.model.base_url': '  ', 'llm.model.model': 'small' }, false],
    [{ 'ai.enabled': '1', 'llm.model.base_url': 'https://m.example', 'llm.model.model': '' }, false],
  ])('with the AI settings %j the plan is asked with ai %s', async (ai, expected) => {
    const settings: Record<string, string> = { 'reader.text_menu.v1': '', 'reader.lookup_action': 'web', ...ai };
    const r = recorder({ get_setting: (a: { key: string }) => settings[a.key], reader_text_menu_plans: { short: [], highlightAsMenuItem: false, long: [] } });
    const plan = await new BookMarks('b1', r.call).menuPlan();
    expect((r.calls.at(-1)![1] as { ai: boolean }).ai).toBe(expected);
    expect(plan.ai).toBe(expected);
  });
});
