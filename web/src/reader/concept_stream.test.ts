import { describe, expect, it } from 'vitest';
import { ConceptStream, type ConceptStreamEvent, type ConceptView } from './concept_stream';

const request = { text: 'Ishmael', book_title: 'Moby-Dick', book_uuid: 'b1', book_author: null, chapter_label: null, context_text: null, locale: 'en' };

function harness(fail?: string) {
  const calls: Array<[string, Record<string, unknown> | undefined]> = [];
  const handlers = new Set<(e: ConceptStreamEvent) => void>();
  const views: ConceptView[] = [];
  const stream = new ConceptStream(
    async (cmd, args) => {
      calls.push([cmd, args]);
      if (fail && cmd === 'start_reader_selection_concept_stream') throw new Error(fail);
      return null;
    },
    (handler) => {
      handlers.add(handler);
      return () => handlers.delete(handler);
    },
    (view) => views.push(view),
  );
  const emit = (e: Omit<ConceptStreamEvent, 'stream_id'>, id?: string) => {
    const streamId = id ?? (calls.at(-1)?.[1]?.streamId as string);
    for (const h of [...handlers]) h({ stream_id: streamId, ...e });
  };
  return { stream, calls, views, emit, handlers, last: () => views.at(-1)! };
}

describe('a concept stream', () => {
  it('shows the deltas in order and ends with the whole text', async () => {
    const h = harness();
    await h.stream.start(request);
    h.emit({ phase: 'loading' });
    h.emit({ phase: 'delta', delta_text: 'A ' });
    h.emit({ phase: 'delta', delta_text: 'narrator' });
    expect(h.last()).toEqual({ phase: 'streaming', text: 'A narrator', error: null });
    h.emit({ phase: 'done', full_text: 'A narrator.' });
    expect(h.last()).toEqual({ phase: 'done', text: 'A narrator.', error: null });
    expect(h.handlers.size).toBe(0);
  });

  it('ignores the events of another stream and those after a stop', async () => {
    const h = harness();
    await h.stream.start(request);
    const id = h.calls[0][1]!.streamId as string;
    h.emit({ phase: 'delta', delta_text: 'mine' });
    h.emit({ phase: 'delta', delta_text: 'theirs' }, 'concept-other');
    await h.stream.stop();
    expect(h.calls.at(-1)).toEqual(['cancel_reader_selection_concept_stream', { streamId: id }]);
    h.emit({ phase: 'delta', delta_text: ' late' }, id);
    expect(h.last()).toEqual({ phase: 'stopped', text: 'mine', error: null });
  });

  it('shows the error of the back end, or of a start that failed, with the text so far', async () => {
    const h = harness();
    await h.stream.start(request);
    h.emit({ phase: 'delta', delta_text: 'half' });
    h.emit({ phase: 'error', error_text: 'llm request failed: 401', error_code: 'model_key_rejected' });
    expect(h.last()).toEqual({ phase: 'error', text: 'half', error: { code: 'model_key_rejected', message: 'llm request failed: 401', fields: {} } });
    const refused = harness('missing fast llm api key');
    await refused.stream.start(request);
    expect(refused.last()).toEqual({ phase: 'error', text: '', error: { code: 'unexpected', message: 'missing fast llm api key', fields: {} } });
  });

  it('a new start cancels the running stream and drops its events', async () => {
    const h = harness();
    await h.stream.start(request);
    const first = h.calls[0][1]!.streamId as string;
    await h.stream.start({ ...request, text: 'Queequeg' });
    expect(h.calls.map((c) => c[0])).toEqual([
      'start_reader_selection_concept_stream',
      'cancel_reader_selection_concept_stream',
      'start_reader_selection_concept_stream',
    ]);
    h.emit({ phase: 'delta', delta_text: 'old' }, first);
    expect(h.last()).toEqual({ phase: 'loading', text: '', error: null });
  });
});
