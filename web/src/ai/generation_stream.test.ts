import { describe, expect, it } from 'vitest';
import type { AiActionStreamPayload, AiGenerationStatus } from '../ipc';
import { applyStreamEvent, GenerationRun, initialView, offersRetry, type GenerationView } from './generation_stream';

const queued: AiGenerationStatus = { generation_uuid: 'g1', target_kind: 'ask_book_message', target_uuid: 'm1', status: 'queued', retryable: true };

function event(phase: string, more: Partial<AiActionStreamPayload> = {}, stream = 'g1'): AiActionStreamPayload {
  return {
    stream_id: stream,
    phase,
    status: null,
    delta_text: null,
    full_text: null,
    error_text: null,
    expanded_prompt: null,
    answer_mode: null,
    research_progress: null,
    research: null,
    ...more,
  };
}

const progress = (phase: string) => ({
  answer_mode: 'book_research' as const,
  phase,
  message_key: `reader.ask_book.deep_insight.progress.${phase}`,
  round: 1,
  tool_call_count: 2,
  evidence_count: 1,
  can_stop: true,
});

const fold = (events: AiActionStreamPayload[], from = initialView(queued)) => events.reduce(applyStreamEvent, from);

describe('applyStreamEvent', () => {
  it('assembles the deltas in order, skipping those of other streams, until the last event', () => {
    const view = fold([
      event('loading'),
      event('delta', { delta_text: 'Call me ' }),
      event('delta', { delta_text: 'theirs' }, 'g2'),
      event('delta', { delta_text: 'Ishmael' }),
      event('delta', { delta_text: '' }),
    ]);
    expect(view).toMatchObject({ status: 'streaming', text: 'Call me Ishmael' });
    const done = fold([event('done', { status: 'completed', full_text: 'Call me Ishmael.' }), event('delta', { delta_text: ' late' })], view);
    expect(done).toMatchObject({ status: 'completed', text: 'Call me Ishmael.', complete: true });
  });

  it.each([
    // A stopped or failed run keeps what it streamed; the last event may carry the same text.
    ['stopped', 'Call me', 'Call me'],
    ['failed_partial', null, 'Call me'],
    ['failed_empty', null, 'Call me'],
  ])('a run that ends %s keeps its text', (status, full, text) => {
    const view = fold([event('delta', { delta_text: 'Call me' }), event('done', { status: status as 'stopped', full_text: full })]);
    expect(view).toMatchObject({ status, text });
    expect(offersRetry(view.status)).toBe(true);
  });

  it('an error event ends the run with its text and keeps the text streamed', () => {
    const view = fold([event('delta', { delta_text: 'half' }), event('error', { error_text: 'ask book generation message not found', error_code: 'unexpected' })]);
    expect(view).toMatchObject({ status: 'error', text: 'half', error: { code: 'unexpected', message: 'ask book generation message not found' } });
  });

  it('follows the research progress, then takes the sources of the last event', () => {
    const research = { status: 'completed', tool_call_count: 3, research_round_count: 2, sources: [], limitations: [] };
    const running = fold([event('research_progress', { answer_mode: 'book_research', research_progress: progress('searching_text') })]);
    expect(running).toMatchObject({ status: 'streaming', answerMode: 'book_research', progress: { phase: 'searching_text' } });
    const done = fold([event('delta', { delta_text: 'A' }), event('done', { status: 'completed', full_text: 'A', research })], running);
    expect(done.research).toEqual(research);
  });

  it('a stop asked keeps "stopping" while the last pieces come in', () => {
    const stopping: GenerationView = { ...initialView(queued), status: 'stopping' };
    expect(fold([event('delta', { delta_text: 'x' })], stopping).status).toBe('stopping');
  });
});

function harness(replies: Record<string, (args: Record<string, unknown>) => unknown> = {}) {
  const calls: Array<[string, Record<string, unknown> | undefined]> = [];
  const handlers = new Set<(e: AiActionStreamPayload) => void>();
  const views: GenerationView[] = [];
  const emit = (e: AiActionStreamPayload) => [...handlers].forEach((h) => h(e));
  const call = async (cmd: string, args?: Record<string, unknown>) => {
    calls.push([cmd, args]);
    const reply = replies[cmd];
    return reply ? reply(args ?? {}) : null;
  };
  const listen = (h: (e: AiActionStreamPayload) => void) => (handlers.add(h), () => handlers.delete(h));
  return { calls, handlers, views, emit, call, listen, last: () => views.at(-1)! };
}

describe('GenerationRun', () => {
  it('listens before it asks for the stream, so that the first events are not lost', async () => {
    const h = harness({
      stream_ask_book_answer_generation: () => {
        h.emit(event('loading'));
        h.emit(event('delta', { delta_text: 'early' }));
        return null;
      },
    });
    const run = new GenerationRun('ask_book_message', queued, h.call, h.listen, (v) => h.views.push(v));
    await run.run();
    expect(h.calls).toEqual([['stream_ask_book_answer_generation', { generationUuid: 'g1' }]]);
    expect(h.last()).toMatchObject({ status: 'streaming', text: 'early' });
  });

  it('stops through the command of its kind and ends stopped with the text so far', async () => {
    const h = harness({ stop_note_ai_block_generation: () => ({ ...queued, target_kind: 'note_ai_block', status: 'stopping' }) });
    const run = new GenerationRun('note_ai_block', queued, h.call, h.listen, (v) => h.views.push(v));
    await run.run();
    h.emit(event('delta', { delta_text: 'part' }));
    await run.stop();
    expect(h.calls.at(-1)).toEqual(['stop_note_ai_block_generation', { generationUuid: 'g1' }]);
    expect(h.last().status).toBe('stopping');
    h.emit(event('done', { status: 'stopped', full_text: 'part' }));
    expect(h.last()).toMatchObject({ status: 'stopped', text: 'part' });
    expect(h.handlers.size).toBe(0);
    await run.stop();
    expect(h.calls.filter((c) => c[0].startsWith('stop_'))).toHaveLength(1);
  });

  it('a stop of a generation that had ended takes its final status and stops listening', async () => {
    const h = harness({ stop_ai_generation: () => ({ ...queued, status: 'completed' }) });
    const run = new GenerationRun('ask_book_message', { ...queued, status: 'streaming' }, h.call, h.listen, (v) => h.views.push(v), { text: 'All', complete: false });
    run.follow();
    await run.stop();
    expect(h.last()).toMatchObject({ status: 'completed', text: 'All' });
    expect(h.handlers.size).toBe(0);
  });

  it('a stream command that fails ends the run with its error', async () => {
    const h = harness({
      stream_ask_book_answer_generation: () => {
        throw new Error('failed to spawn thread');
      },
    });
    await new GenerationRun('ask_book_message', queued, h.call, h.listen, (v) => h.views.push(v)).run();
    expect(h.last()).toMatchObject({ status: 'error', error: { code: 'unexpected', message: 'failed to spawn thread' } });
    expect(h.handlers.size).toBe(0);
  });
});
