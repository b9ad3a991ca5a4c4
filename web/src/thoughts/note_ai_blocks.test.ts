import { describe, expect, it } from 'vitest';
import type { AiActionStreamPayload, NoteBlockRecord } from '../ipc';
import { flush, tableBackEnd, useFakeTimersAndNoBridgeAfter } from '../ipc/controller_test_support';
import { kAiResponseType, readAiAnswer } from '../notes/note_document';
import { ThoughtsController, withStoredAnswers } from './thoughts_controller';

const noteRow = { uuid: 'n1', title: 'Whales', content: '<div>Big ones.</div>', note_type: 'note_v2_rich_blocks', related_book_uuid: 'b1', created_at: 1, updated_at: 1, deleted_at: null };

function aiBlock(uuid: string, payload: Record<string, unknown>): NoteBlockRecord {
  return { block_uuid: uuid, note_uuid: 'n1', block_type: kAiResponseType, payload_json: JSON.stringify({ user_prompt: 'Why?', output_text: '', ...payload }), sort_order: 0, created_at: 1, updated_at: 1, deleted_at: null };
}

function event(phase: string, stream: string, more: Partial<AiActionStreamPayload> = {}): AiActionStreamPayload {
  return { stream_id: stream, phase, status: null, delta_text: null, full_text: null, error_text: null, expanded_prompt: null, answer_mode: null, research_progress: null, research: null, ...more };
}

// A back end answering from a table, and the answers' stream events.
function backEnd(handlers: Record<string, (args: Record<string, unknown>) => unknown>) {
  const { calls, send, listening } = tableBackEnd(handlers);
  const stream = (payload: AiActionStreamPayload) => send('ai_action_stream', payload);
  return { calls, stream, commands: () => calls.map((c) => c.cmd), listening: () => listening('ai_action_stream') };
}

useFakeTimersAndNoBridgeAfter();

describe('note AI blocks', () => {
  it('saves the question as a block of the note, then queues and streams its answer; the editor saves again only after it ended', async () => {
    let blocks: NoteBlockRecord[] = [];
    let saved: { content: string; blocks: Array<{ block_uuid: string; payload_json: string }> } | null = null;
    const be = backEnd({
      get_setting: () => '1',
      get_note_detail: () => ({ note: noteRow, blocks }),
      save_note_document: (a) => {
        saved = a.input as typeof saved;
        return { note: noteRow, blocks: [], created: false, changed: true };
      },
      start_note_ai_block_generation: (a) => {
        const input = a.input as { block_uuid: string };
        blocks = [aiBlock(input.block_uuid, { generation_uuid: 'g1', generation_status: 'queued', generation_request_json: JSON.stringify(input) })];
        return { generation_uuid: 'g1', target_kind: 'note_ai_block', target_uuid: input.block_uuid, status: 'queued', retryable: true };
      },
      stream_note_ai_block_generation: () => null,
    });
    const c = new ThoughtsController();
    await c.open('n1');
    expect(await c.askAi(' Why so big? ')).toBe(true);
    expect(be.commands().slice(-4)).toEqual(['get_note_detail', 'save_note_document', 'start_note_ai_block_generation', 'stream_note_ai_block_generation']);
    const block = saved!.blocks[0];
    expect(saved!.content).toBe(`<div>Big ones.</div><div data-note-block-id="${block.block_uuid}" data-note-block-type="ai_response"></div>`);
    expect(readAiAnswer(block.payload_json)).toMatchObject({ prompt: 'Why so big?', output: '' });
    const start = be.calls.find((x) => x.cmd === 'start_note_ai_block_generation')!.args.input;
    expect(start).toMatchObject({ note_uuid: 'n1', block_uuid: block.block_uuid, note_title: 'Whales', user_prompt: 'Why so big?', context_segments: [{ kind: 'user_text', text: 'Big ones.' }] });

    be.stream(event('delta', 'g1', { delta_text: 'Krill, ' }));
    be.stream(event('delta', 'g1', { delta_text: 'mostly.' }));
    expect(c.state.get().aiRuns[block.block_uuid]).toMatchObject({ status: 'streaming', text: 'Krill, mostly.' });
    c.setTitle('Whales!');
    expect(await c.save()).toBe(false);

    blocks = [aiBlock(block.block_uuid, { output_text: 'Krill, mostly.', generation_uuid: 'g1', generation_status: 'completed' })];
    be.stream(event('done', 'g1', { status: 'completed', full_text: 'Krill, mostly.' }));
    await flush();
    expect(be.listening()).toBe(0);
    // The stored answer took the place of the editor's copy; the title edit is still unsaved.
    const item = c.state.get().editor!.items.find((i) => i.kind === 'block')!;
    expect(item.kind === 'block' && readAiAnswer(item.block.payload_json)).toMatchObject({ output: 'Krill, mostly.', generationStatus: 'completed' });
    expect(c.state.get().editor!.dirty).toBe(true);
    expect(await c.save()).toBe(true);
    expect(readAiAnswer(saved!.blocks[0].payload_json)?.output).toBe('Krill, mostly.');
  });

  it.each([
    // A stopped, failed or cut-off answer is queued again as it stands.
    ['stopped', 'retry_note_ai_block_generation', { blockUuid: 'k1' }],
    ['interrupted', 'retry_note_ai_block_generation', { blockUuid: 'k1' }],
    ['failed_partial', 'retry_note_ai_block_generation', { blockUuid: 'k1' }],
    // One that ended without any text starts again from its stored request.
    ['failed_empty', 'start_note_ai_block_generation', { input: { note_uuid: 'n1', block_uuid: 'k1', user_prompt: 'Why?' } }],
  ])('Retry of an answer that ended %s calls %s', async (status, command, args) => {
    const request = JSON.stringify({ note_uuid: 'n1', block_uuid: 'k1', user_prompt: 'Why?' });
    const blocks = [aiBlock('k1', { output_text: 'Part', generation_uuid: 'g1', generation_status: status, generation_request_json: request })];
    const queued = { generation_uuid: 'g2', target_kind: 'note_ai_block', target_uuid: 'k1', status: 'queued', retryable: true };
    const be = backEnd({
      get_setting: () => '1',
      get_note_detail: () => ({ note: { ...noteRow, content: '<div data-note-block-id="k1" data-note-block-type="ai_response"></div>' }, blocks }),
      retry_note_ai_block_generation: () => queued,
      start_note_ai_block_generation: () => queued,
      stream_note_ai_block_generation: () => null,
    });
    const c = new ThoughtsController();
    await c.open('n1');
    await c.retryAi('k1');
    expect(be.calls.slice(-2)).toEqual([
      { cmd: command, args },
      { cmd: 'stream_note_ai_block_generation', args: { generationUuid: 'g2' } },
    ]);
  });

  it('follows a block still streaming when the note is opened, and stops it', async () => {
    const be = backEnd({
      get_setting: () => '1',
      get_note_detail: () => ({ note: noteRow, blocks: [aiBlock('k1', { output_text: '', generation_uuid: 'g1', generation_status: 'streaming', generation_request_json: '{}' })] }),
      stop_note_ai_block_generation: () => ({ generation_uuid: 'g1', target_kind: 'note_ai_block', target_uuid: 'k1', status: 'stopping', retryable: true }),
    });
    const c = new ThoughtsController();
    await c.open('n1');
    be.stream(event('delta', 'g1', { delta_text: 'tail' }));
    expect(c.state.get().aiRuns.k1).toMatchObject({ status: 'streaming', text: 'tail', complete: false });
    await c.stopAi('k1');
    expect(be.calls.at(-1)).toEqual({ cmd: 'stop_note_ai_block_generation', args: { generationUuid: 'g1' } });
    expect(c.state.get().aiRuns.k1.status).toBe('stopping');
  });
});

describe('withStoredAnswers', () => {
  it('puts the stored payload of each AI block in place of the editor copy, and leaves other blocks and new ones', () => {
    const items = [
      { kind: 'block' as const, key: 'a', block: { block_uuid: 'k1', block_type: kAiResponseType, payload_json: 'old' } },
      { kind: 'block' as const, key: 'b', block: { block_uuid: 'k2', block_type: kAiResponseType, payload_json: 'new, not stored' } },
      { kind: 'block' as const, key: 'c', block: { block_uuid: 'e1', block_type: 'book_excerpt', payload_json: 'edited' } },
      { kind: 'paragraph' as const, key: 'd', html: 'x' },
    ];
    const stored = [aiBlock('k1', { output_text: 'stored' }), { ...aiBlock('e1', {}), block_type: 'book_excerpt', payload_json: 'stored excerpt' }];
    const out = withStoredAnswers(items, stored);
    expect(out.map((i) => (i.kind === 'block' ? i.block.payload_json : i.html))).toEqual([stored[0].payload_json, 'new, not stored', 'edited', 'x']);
  });
});
