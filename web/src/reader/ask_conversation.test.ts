import { describe, expect, it } from 'vitest';
import type { AiActionStreamPayload, AskBookMessageView } from '../ipc';
import { flush } from '../ipc/controller_test_support';
import { AskConversation, type AskState } from './ask_conversation';
import { message } from './ask_test_support';

const book = { uuid: 'b1', title: 'Moby-Dick', author: 'Herman Melville' };
const thread = (uuid: string) => ({ uuid, title: 'Why?', summary: '', related_book_uuid: 'b1', anchor_payload_json: null, context_json: '{}', created_at: 1, updated_at: 1, deleted_at: null });

function event(phase: string, stream: string, more: Partial<AiActionStreamPayload> = {}): AiActionStreamPayload {
  return { stream_id: stream, phase, status: null, delta_text: null, full_text: null, error_text: null, expanded_prompt: null, answer_mode: null, research_progress: null, research: null, ...more };
}

// A back end answering from a table; every call is recorded.
function harness(replies: Record<string, (args: Record<string, unknown>) => unknown>) {
  const calls: Array<[string, Record<string, unknown>]> = [];
  const handlers = new Set<(e: AiActionStreamPayload) => void>();
  const states: AskState[] = [];
  const ask = new AskConversation(
    book,
    () => ({ chapter: 'Loomings', cfi: 'epubcfi(/6/4)', text: 'Call me   Ishmael.' }),
    async (cmd, args) => {
      calls.push([cmd, args ?? {}]);
      const reply = replies[cmd];
      if (!reply) throw { code: 'command_not_found', message: `Command ${cmd} not found` };
      return reply(args ?? {});
    },
    (h) => (handlers.add(h), () => handlers.delete(h)),
    (s) => states.push(s),
    'en',
  );
  const emit = (e: AiActionStreamPayload) => [...handlers].forEach((h) => h(e));
  return { ask, calls, emit, handlers, commands: () => calls.map((c) => c[0]), state: () => ask.current };
}

const page = (messages: AskBookMessageView[], cursor: string | null = null) => ({ detail: { thread: thread('t1'), messages }, next_cursor: cursor, has_more: cursor !== null });

describe('AskConversation', () => {
  it('asks in a new conversation: the thread, the quoted passage, the question, then the answer streams in', async () => {
    const segment = { kind: 'book_excerpt' as const, text: 'Call me Ishmael.', book_uuid: 'b1', cfi_range: 'epubcfi(/6/4!/4/2)' };
    let stored: AskBookMessageView[] = [];
    const h = harness({
      prepare_reader_ask_book_context: () => ({ anchor_payload_json: '{"excerpt_text":"Call me Ishmael."}', runtime_context_segment: segment }),
      suggest_ask_book_prompts_command: () => ({ suggestions: ['Who is Ishmael?'], suggestion_labels: ['character'] }),
      create_ask_book_thread: () => ({ thread: thread('t1'), messages: [] }),
      append_ask_book_source_context: () => message('s1', 0, { role: 'source_context' }),
      append_ask_book_message: (a) => message('u1', 1, { content: (a.input as { content: string }).content }),
      start_ask_book_answer_generation: () => ({ generation_uuid: 'g1', target_kind: 'ask_book_message', target_uuid: 'a1', status: 'queued', retryable: true }),
      stream_ask_book_answer_generation: () => null,
      stop_ai_generation: () => ({ generation_uuid: 'g1', target_kind: 'ask_book_message', target_uuid: 'a1', status: 'stopping', retryable: true }),
      get_ask_book_messages_page: () => page(stored),
    });
    await h.ask.attachPassage({ text: 'Call me Ishmael.', cfi: 'epubcfi(/6/4!/4/2)', chapter: 'Loomings' });
    await flush();
    expect(h.state().suggestions).toEqual([{ question: 'Who is Ishmael?', label: 'character' }]);
    expect(await h.ask.ask(' Who is he? ', { source: 'suggestion', label: 'Character' })).toBe(true);
    expect(h.commands()).toEqual([
      'prepare_reader_ask_book_context',
      'suggest_ask_book_prompts_command',
      'create_ask_book_thread',
      'append_ask_book_source_context',
      'append_ask_book_message',
      'start_ask_book_answer_generation',
      'stream_ask_book_answer_generation',
    ]);
    const byCommand = Object.fromEntries(h.calls);
    expect(byCommand.create_ask_book_thread.input).toMatchObject({ title: 'Who is he?', related_book_uuid: 'b1' });
    expect(JSON.parse((byCommand.append_ask_book_source_context.input as { context_json: string }).context_json)).toEqual({ runtime_context_segment: segment });
    expect(byCommand.start_ask_book_answer_generation.input).toMatchObject({
      thread_uuid: 't1',
      answer_mode: 'context_only',
      user_prompt: 'Who is he?',
      prompt_source: 'suggestion',
      prompt_label: 'Character',
      selected_segments: [segment],
      context_segments: [{ kind: 'book_excerpt', text: 'Call me Ishmael.', chapter_label: 'Loomings', cfi_range: 'epubcfi(/6/4)', book_uuid: 'b1' }],
    });
    expect(h.state().pending).toEqual([]);
    expect(h.state().messages.map((m) => m.message_uuid)).toEqual(['s1', 'u1', 'a1']);

    h.emit(event('loading', 'g1'));
    h.emit(event('delta', 'g1', { delta_text: 'A sailor' }));
    h.emit(event('delta', 'g0', { delta_text: 'stale' }));
    expect(h.state().runs.a1).toMatchObject({ status: 'streaming', text: 'A sailor' });

    await h.ask.stop('a1');
    expect(h.calls.at(-1)).toEqual(['stop_ai_generation', { generationUuid: 'g1' }]);
    stored = [message('u1', 1), message('a1', 2, { role: 'assistant', content: 'A sailor', generation_uuid: 'g1', generation_status: 'stopped', generation_request_json: '{}' })];
    h.emit(event('done', 'g1', { status: 'stopped', full_text: 'A sailor' }));
    await flush();
    // The rows read again after the end; s1 lies before the page read and stays.
    expect(h.commands().at(-1)).toBe('get_ask_book_messages_page');
    expect(h.state().messages.map((m) => [m.message_uuid, m.generation_status])).toEqual([
      ['s1', null],
      ['u1', null],
      ['a1', 'stopped'],
    ]);
    expect(h.handlers.size).toBe(0);
  });

  it('reads older pages as asked, each message once, and keeps its cursor when the newest page is read again', async () => {
    const newest = Array.from({ length: 30 }, (_, i) => message(`m${i + 10}`, i + 10));
    const older = Array.from({ length: 11 }, (_, i) => message(`m${i}`, i));
    let latest = newest;
    const h = harness({
      list_ask_book_threads_page: () => ({ items: [thread('t1')], next_cursor: null, has_more: false }),
      reading_prompts: () => JSON.stringify({ items: [{ id: 'humanities', name: 'Close reading', preset: 'humanities' }] }),
      get_ask_book_messages_page: (a) => (a.cursor === 'c1' ? page(older) : page(latest, 'c1')),
    });
    await h.ask.start();
    expect(h.state().messages).toHaveLength(30);
    expect(h.state().prompts).toEqual([{ id: 'humanities', name: 'Close reading', preset: 'humanities' }]);
    latest = [...newest.slice(1), message('m40', 40)];
    await h.ask.refresh();
    expect(h.state().hasOlder).toBe(true);
    await Promise.all([h.ask.loadOlder(), h.ask.loadOlder()]);
    expect(h.calls.filter((c) => c[1].cursor === 'c1')).toHaveLength(1);
    const got = h.state().messages.map((m) => m.message_uuid);
    expect(got).toHaveLength(new Set(got).size);
    expect(got[0]).toBe('m0');
    expect(got.at(-1)).toBe('m40');
    expect(got).toHaveLength(41);
    expect(h.state().hasOlder).toBe(false);
  });

  it('follows an answer still streaming when its page is read, and retries one under a new generation', async () => {
    const running = message('a1', 1, { role: 'assistant', content: '', generation_uuid: 'g1', generation_status: 'streaming', generation_request_json: '{}' });
    const h = harness({
      get_ask_book_messages_page: () => page([message('u1', 0), running]),
      retry_ask_book_answer_generation: () => ({ generation_uuid: 'g2', target_kind: 'ask_book_message', target_uuid: 'a1', status: 'queued', retryable: true }),
      stream_ask_book_answer_generation: () => null,
    });
    await h.ask.openThread('t1');
    h.emit(event('delta', 'g1', { delta_text: 'later part' }));
    expect(h.state().runs.a1).toMatchObject({ text: 'later part', complete: false });
    expect(h.commands()).not.toContain('stream_ask_book_answer_generation');

    await h.ask.retry('a1');
    expect(h.calls.slice(-2)).toEqual([
      ['retry_ask_book_answer_generation', { messageUuid: 'a1' }],
      ['stream_ask_book_answer_generation', { generationUuid: 'g2' }],
    ]);
    h.emit(event('delta', 'g1', { delta_text: ' old run' }));
    h.emit(event('delta', 'g2', { delta_text: 'Fresh' }));
    expect(h.state().runs.a1).toMatchObject({ generationUuid: 'g2', text: 'Fresh' });
    expect(h.state().messages[1]).toMatchObject({ generation_uuid: 'g2', content: '' });
  });

  it('a failed start keeps the question written and shows the error', async () => {
    const h = harness({
      create_ask_book_thread: () => ({ thread: thread('t1'), messages: [] }),
      append_ask_book_message: () => message('u1', 0),
      start_ask_book_answer_generation: () => {
        throw new Error('reading prompt was removed; choose another prompt');
      },
    });
    expect(await h.ask.ask('Why?')).toBe(false);
    expect(h.state()).toMatchObject({ sending: false, error: { code: 'unexpected', message: 'reading prompt was removed; choose another prompt' } });
    expect(h.state().messages.map((m) => m.message_uuid)).toEqual(['u1']);
  });
});
