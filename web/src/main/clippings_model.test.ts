import { describe, expect, it } from 'vitest';
import { decisionsFor, initialChoices, matchedCount, type KindleBookPreview, type KindleClippingsPreview } from './clippings_model';

function book(key: string, matched: string | null, confidence: KindleBookPreview['match_confidence']): KindleBookPreview {
  return {
    key,
    title: key,
    author: null,
    item_count: 1,
    canonical_excerpt_count: 1,
    note_count: 0,
    new_highlight_count: 1,
    new_note_count: 0,
    matched_book_uuid: matched,
    match_confidence: confidence,
    candidates: [],
  };
}

const preview: KindleClippingsPreview = {
  raw_path: '/p',
  total_items: 3,
  total_highlights: 3,
  total_notes: 0,
  canonical_excerpts: 3,
  new_highlights: 3,
  new_notes: 0,
  books: [book('keeper::', 'b1', 'high'), book('tides::', null, 'ambiguous'), book('atlas::', null, 'none')],
};

describe('clippings decisions', () => {
  it.each([
    ['the proposals as they are', {}, [['keeper::', false, 'b1'], ['tides::', true, null], ['atlas::', true, null]], 1],
    ['an ambiguous book chosen', { 'tides::': 'b2' }, [['keeper::', false, 'b1'], ['tides::', false, 'b2'], ['atlas::', true, null]], 2],
    ['a proposal refused', { 'keeper::': '' }, [['keeper::', true, null], ['tides::', true, null], ['atlas::', true, null]], 0],
    ['a proposal redirected', { 'keeper::': 'b9' }, [['keeper::', false, 'b9'], ['tides::', true, null], ['atlas::', true, null]], 1],
  ])('%s', (_name, changes, expected, matched) => {
    const choices = { ...initialChoices(preview), ...changes };
    expect(decisionsFor(preview, choices).map((d) => [d.book_key, d.skip, d.target_book_uuid])).toEqual(expected);
    expect(matchedCount(preview, choices)).toBe(matched);
  });
});
