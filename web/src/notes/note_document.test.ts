import { describe, expect, it } from 'vitest';
import type { NoteBlockRecord } from '../ipc';
import { documentOf, editorItems, noteFromSelection, plainText, readAiAnswer, readExcerpt, sanitizeInlineHtml } from './note_document';

const block = (uuid: string, type = 'book_excerpt', payload = '{}'): NoteBlockRecord => ({
  block_uuid: uuid,
  note_uuid: 'n',
  block_type: type,
  payload_json: payload,
  sort_order: 0,
  created_at: 1,
  updated_at: 1,
  deleted_at: null,
});

describe('editorItems and documentOf', () => {
  it.each([
    ['', [], []],
    ['plain words', [], ['p:plain words']],
    ['<div>a</div><div><b>b</b></div>', [], ['p:a', 'p:<b>b</b>']],
    ['<div data-note-block-id="e1" data-note-block-type="book_excerpt"></div><div>x</div>', [block('e1')], ['b:e1', 'p:x']],
    // A placeholder whose block is gone keeps its inner HTML as a paragraph.
    ['<div data-note-block-id="gone" data-note-block-type="book_excerpt">kept</div>', [], ['p:kept']],
    ['<DIV data-note-block-id = "e1">x</DIV>', [block('e1', 'ai_response')], ['b:e1']],
  ])('%s', (content, blocks, expected) => {
    const items = editorItems(content, blocks);
    expect(items.map((i) => (i.kind === 'paragraph' ? `p:${i.html}` : `b:${i.block.block_uuid}`))).toEqual(expected);
  });

  it('writes paragraphs and placeholders back in order, blocks in placeholder order', () => {
    const items = editorItems('<div>one</div><div data-note-block-id="a" data-note-block-type="ai_response"></div><div data-note-block-id="e" data-note-block-type="book_excerpt"></div>', [
      block('e'),
      block('a', 'ai_response'),
    ]);
    const { content, blocks } = documentOf(items);
    expect(content).toBe('<div>one</div><div data-note-block-id="a" data-note-block-type="ai_response"></div><div data-note-block-id="e" data-note-block-type="book_excerpt"></div>');
    expect(blocks.map((b) => b.block_uuid)).toEqual(['a', 'e']);
    expect(documentOf(editorItems(content, [block('e'), block('a', 'ai_response')])).content).toBe(content);
  });
});

describe('sanitizeInlineHtml', () => {
  it.each([
    ['plain', 'plain'],
    ['<b>bold</b> and <i>it</i>', '<strong>bold</strong> and <em>it</em>'],
    ['<span style="x">a</span><script>alert(1)</script>', 'aalert(1)'],
    ['line<div>next</div><div>third</div>', 'line<br>next<br>third'],
    ['<div>first</div>', 'first'],
    ['<u>open', '<u>open</u>'],
    ['a &lt;b&gt; &amp; c', 'a &lt;b&gt; &amp; c'],
    ['x < y', 'x &lt; y'],
    ['<del>gone</del><br><br>', '<s>gone</s>'],
    ['<b><i>x</b></i>', '<strong><em>x</em></strong>'],
  ])('%s', (input, expected) => {
    expect(sanitizeInlineHtml(input)).toBe(expected);
  });
});

describe('block payloads', () => {
  it('reads an excerpt and an AI answer, and nothing from other text', () => {
    const excerpt = readExcerpt('{"version":1,"block_kind":"book_excerpt","book_ref":{"link_state":"x","book_uuid":"b","title_snapshot":"T"},"excerpt_text":"quoted","cfi_range":"epubcfi(/2)"}');
    expect(excerpt).toMatchObject({ book_uuid: 'b', title: 'T', text: 'quoted', cfi_range: 'epubcfi(/2)', highlight_uuid: null });
    expect(readExcerpt('not json')).toBeNull();
    expect(readExcerpt('[]')).toBeNull();
    expect(readAiAnswer('{"user_prompt":"Why?","output_text":"Because.","status":"ready"}')).toEqual({
      prompt: 'Why?',
      label: null,
      output: 'Because.',
      status: 'ready',
      generationUuid: null,
      generationStatus: null,
      error: null,
      request: null,
    });
    expect(readAiAnswer('{"output_text":"x"}')).toBeNull();
    expect(plainText('a<br>b &amp; <b>c</b>')).toBe('a b & c');
  });

  it('builds the note of a selection: excerpt first, then the comment', () => {
    const input = noteFromSelection({ book: { uuid: 'b1', title: 'Keeper', author: null }, text: 'the keeper', cfiRange: 'epubcfi(/6/2)', highlightUuid: 'h1' }, ' my <thought>\nmore ');
    expect(input.related_book_uuid).toBe('b1');
    expect(input.replace_blocks).toBe(true);
    expect(input.blocks).toHaveLength(1);
    const payload = readExcerpt(input.blocks[0].payload_json);
    expect(payload).toMatchObject({ book_uuid: 'b1', text: 'the keeper', cfi_range: 'epubcfi(/6/2)', highlight_uuid: 'h1' });
    expect(Object.keys(JSON.parse(input.blocks[0].payload_json))).toHaveLength(18);
    expect(input.content).toBe(`<div data-note-block-id="${input.blocks[0].block_uuid}" data-note-block-type="book_excerpt"></div><div>my &lt;thought&gt;<br>more</div>`);
  });
});
