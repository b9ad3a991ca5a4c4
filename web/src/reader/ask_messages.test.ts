import { describe, expect, it } from 'vitest';
import type { AskBookMessageView, BookResearchSource } from '../ipc';
import { message } from './ask_test_support';
import { t } from '../i18n';
import { initialView } from '../ai/generation_stream';
import { answerShown, fallbackNoteKey, mergeMessages, quoteToFind, sourceTarget, storedResearch, threadTitleOf } from './ask_messages';

const uuids = (ms: AskBookMessageView[]) => ms.map((m) => m.message_uuid);

describe('mergeMessages', () => {
  it('puts an older page before the messages held, each message once', () => {
    const held = [message('m3', 3), message('m4', 4)];
    const older = [message('m1', 1), message('m2', 2), message('m3', 3)];
    expect(uuids(mergeMessages(held, older, false))).toEqual(['m1', 'm2', 'm3', 'm4']);
  });

  it('takes the rows of the newest page read again and drops those it no longer lists within its span', () => {
    const held = [message('m1', 1), message('m2', 2), message('m3', 3), message('a4', 4, { role: 'assistant', content: '' })];
    // m3 was deleted; a4's answer completed; m1 lies before the page's span.
    const newest = [message('m2', 2), message('a4', 4, { role: 'assistant', content: 'Done.' }), message('m5', 5)];
    const merged = mergeMessages(held, newest, true);
    expect(uuids(merged)).toEqual(['m1', 'm2', 'a4', 'm5']);
    expect(merged[2].content).toBe('Done.');
    expect(mergeMessages(held, [], true)).toEqual([]);
  });

  it('orders equal positions by creation, then by uuid', () => {
    const page = [message('b', 1, { created_at: 5 }), message('a', 1, { created_at: 5 }), message('c', 1, { created_at: 4 })];
    expect(uuids(mergeMessages([], page, false))).toEqual(['c', 'a', 'b']);
  });
});

const source = (more: Partial<BookResearchSource>): BookResearchSource => ({
  source_id: 'S1',
  chapter_label: 'Loomings',
  section_index: 3,
  chunk_index: 0,
  href: 'ch1.xhtml',
  locator_json: null,
  navigation_target: { locator_json: null, fallback_href: null, fallback_section_index: 3, fallback_chunk_index: 0 },
  quote: 'Call me Ishmael.',
  content_hash: 'h',
  ...more,
});

describe('sourceTarget', () => {
  it.each([
    ['the navigation locator CFI', { navigation_target: { locator_json: '{"cfi":"epubcfi(/6/4!/4/2)"}', fallback_href: 'x.xhtml', fallback_section_index: 3, fallback_chunk_index: 0 } }, 'epubcfi(/6/4!/4/2)'],
    ['a PDF page of the locator', { navigation_target: { locator_json: '{"engine":"pdf","page_index":7}', fallback_href: null, fallback_section_index: 3, fallback_chunk_index: 0 } }, 7],
    ['the fallback reference', { navigation_target: { locator_json: null, fallback_href: 'ch2.xhtml', fallback_section_index: 3, fallback_chunk_index: 0 } }, 'ch2.xhtml'],
    ["the source's own reference", {}, 'ch1.xhtml'],
    ['the section without any reference', { href: null }, 3],
    ["the source's locator without a navigation target", { navigation_target: null, locator_json: '{"cfi":"epubcfi(/6/8)"}' }, 'epubcfi(/6/8)'],
  ])('leads to %s', (_name, more, target) => {
    expect(sourceTarget(source(more as Partial<BookResearchSource>))).toEqual({ target, quote: 'Call me Ishmael.' });
  });

  it('finds a long quote by its start, cut at a word', () => {
    const quote = 'Some years ago — never mind how long precisely — having little or no money in my purse, and nothing particular';
    expect(quoteToFind(quote)).toBe('Some years ago — never mind how long precisely — having');
    expect(quoteToFind('  short\n quote ')).toBe('short quote');
  });
});

describe('answerShown', () => {
  const answer = (more: Partial<AskBookMessageView>) => message('a1', 2, { role: 'assistant', content: '', generation_uuid: 'g1', generation_request_json: '{}', ...more });
  const run = (status: string, text: string) => ({ ...initialView({ generation_uuid: 'g1', target_kind: 'ask_book_message', target_uuid: 'a1', status: 'queued', retryable: true }), status: status as 'streaming', text });

  it('shows the live run while it streams, with Stop and without Retry', () => {
    expect(answerShown(answer({ generation_status: 'streaming' }), run('streaming', 'So far'))).toMatchObject({ text: 'So far', running: true, canRetry: false });
  });

  it('shows the ended run until the row read again has ended too', () => {
    expect(answerShown(answer({ generation_status: 'streaming' }), run('stopped', 'Half'))).toMatchObject({ text: 'Half', running: false, canRetry: true });
  });

  it.each([
    ['stopped', null, true],
    ['failed_partial', 'llm request failed with status 429', true],
    ['failed_empty', 'llm request failed with status 401', true],
    ['interrupted', 'generation interrupted', true],
    ['completed', null, false],
  ])('a stored answer that ended %s keeps its text, shows its error, and offers Retry: %s', (status, error, retry) => {
    const shown = answerShown(answer({ generation_status: status as 'stopped', content: 'Kept', generation_error: error }), run(status, 'Kept'));
    expect(shown).toMatchObject({ text: 'Kept', error, running: false, canRetry: retry });
  });

  it('shows the sources a completed answer stored', () => {
    const payload = JSON.stringify({ research: { status: 'completed', tool_call_count: 1, research_round_count: 1, sources: [source({})] } });
    expect(answerShown(answer({ generation_status: 'completed', payload_json: payload }), undefined).research?.sources[0].source_id).toBe('S1');
    expect(storedResearch('{"research":{"sources":"no"}}')).toBeNull();
  });

  it('says when a research answer came from the page alone, while it streams and once stored', () => {
    const fellBack = { status: 'no_evidence', tool_call_count: 3, research_round_count: 2, sources: [], limitations: [], fallback_reason: 'no_evidence' };
    const streaming = { ...run('streaming', 'From the page'), progress: { answer_mode: 'book_research' as const, phase: 'final_streaming', message_key: 'k', round: 2, tool_call_count: 3, evidence_count: 0, fallback_reason: 'no_evidence', can_stop: true } };
    expect(answerShown(answer({ generation_status: 'streaming' }), streaming).fallback).toBe('no_evidence');
    const stored = answer({ generation_status: 'completed', content: 'From the page', payload_json: JSON.stringify({ research: fellBack }) });
    expect(answerShown(stored, undefined).fallback).toBe('no_evidence');
    const researched = answer({ generation_status: 'completed', payload_json: JSON.stringify({ research: { ...fellBack, status: 'completed', fallback_reason: undefined, sources: [source({})] } }) });
    expect(answerShown(researched, undefined).fallback).toBeNull();
    // A model that answered in prose made no search at all: that is what
    // the note says, not that the book holds nothing.
    const skipped = answer({ generation_status: 'completed', content: 'From the page', payload_json: JSON.stringify({ research: { ...fellBack, tool_call_count: 0 } }) });
    expect(answerShown(skipped, undefined).fallback).toBe('no_research');
    const skippedLive = { ...streaming, progress: { ...streaming.progress, tool_call_count: 0 } };
    expect(answerShown(answer({ generation_status: 'streaming' }), skippedLive).fallback).toBe('no_research');
  });

  it.each([
    ['thread_book_missing', 'The book is no longer in the library, so this answer comes from the page alone.'],
    ['book_unavailable', 'The book is no longer in the library, so this answer comes from the page alone.'],
    ['index_unavailable', 'The book cannot be searched yet, so this answer comes from the page alone.'],
    ['index_empty', 'The book cannot be searched yet, so this answer comes from the page alone.'],
    ['no_evidence', 'The research found nothing in the book for this, so this answer comes from the page alone.'],
    ['no_research', 'The model answered without searching the book (it did not take the research steps), so this answer comes from the page alone; it does not mean the book lacks it. Ask again, or choose a model that can use tools.'],
    ['a reason not known yet', 'This answer comes from the page alone.'],
  ])('the note for %s', (reason, text) => {
    expect(t(fallbackNoteKey(reason))).toBe(text);
  });
});

describe('threadTitleOf', () => {
  it('is the question on one line, shortened', () => {
    expect(threadTitleOf(' Why\n the whale? ')).toBe('Why the whale?');
    expect(threadTitleOf('x'.repeat(100))).toHaveLength(80);
  });
});
