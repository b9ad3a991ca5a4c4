// The reader's Ask panel: the book's conversations, the open one's
// messages (older ones read as the list is scrolled to its top), and the
// question field with the quoted passages, suggested questions, the
// reading prompt and the answer mode. An answer streams in with Stop; a
// research answer shows its phase, then its sources, which open the book
// at the passage; an answer that failed or was stopped keeps its text and
// offers Retry.
import { useEffect, useLayoutEffect, useRef, useState } from 'preact/hooks';
import { t, type MessageKey } from '../i18n';
import { formatDateTime } from '../i18n/format';
import { userErrorText } from '../i18n/user_errors';
import type { AskBookMessageView, BookResearchSource } from '../ipc';
import type { AskConversation, AskState } from './ask_conversation';
import { kGenerationStatusKeys } from '../ai/generation_stream';
import { answerShown, fallbackNoteKey, promptLabelOf, sourceTarget, type AnswerShown } from './ask_messages';
import { radioTabIndex } from '../radio_group_keys';

export interface AskPanelProps {
  state: AskState;
  ask: AskConversation;
  onGo: (target: string | number, quote?: string) => void;
  onClose: () => void;
}

const kLabelKeys: Record<string, MessageKey> = {
  appreciation: 'reader.ask.label.appreciation',
  technique: 'reader.ask.label.technique',
  theme: 'reader.ask.label.theme',
  character: 'reader.ask.label.character',
  context: 'reader.ask.label.context',
  plot: 'reader.ask.label.plot',
  clarification: 'reader.ask.label.clarification',
};

export function suggestionLabel(label: string): string {
  const key = kLabelKeys[label];
  return key ? t(key) : label;
}

export function AskPanel({ state, ask, onGo, onClose }: AskPanelProps) {
  const [listing, setListing] = useState(false);
  const [question, setQuestion] = useState('');
  const list = useRef<HTMLDivElement>(null);
  const field = useRef<HTMLTextAreaElement>(null);
  // Where the list stood before the last render: its first message and its
  // height, so that older messages put above keep the reader's place, and
  // whether it was at its end, so that a growing answer stays in view.
  const before = useRef<{ first: string | null; height: number; atEnd: boolean }>({ first: null, height: 0, atEnd: true });
  useLayoutEffect(() => {
    const el = list.current;
    if (!el) return;
    const first = state.messages[0]?.message_uuid ?? null;
    const was = before.current;
    if (was.first && first !== was.first && state.messages.some((m) => m.message_uuid === was.first)) el.scrollTop += el.scrollHeight - was.height;
    else if (was.atEnd) el.scrollTop = el.scrollHeight;
    before.current = { first, height: el.scrollHeight, atEnd: el.scrollHeight - el.scrollTop - el.clientHeight < 24 };
  });
  useEffect(() => field.current?.focus(), [state.thread?.uuid, state.pending.length]);

  const send = async (text: string, from?: { source: 'suggestion'; label: string }) => {
    const sent = await ask.ask(text, from);
    if (sent && !from) setQuestion('');
  };
  const onScroll = () => {
    const el = list.current;
    if (!el) return;
    before.current = { ...before.current, height: el.scrollHeight, atEnd: el.scrollHeight - el.scrollTop - el.clientHeight < 24 };
    if (el.scrollTop < 48) void ask.loadOlder();
  };

  return (
    <aside class="reader-panel reader-ask" aria-label={t('reader.panel.ask')} onKeyDown={(e) => e.key === 'Escape' && onClose()}>
      <header class="reader-panel-head">
        <h2 title={state.thread?.title ?? ''}>{listing ? t('reader.ask.threads') : state.thread?.title || t('reader.ask.new_thread')}</h2>
        <button
          type="button"
          class={`icon-button${listing ? ' active' : ''}`}
          aria-pressed={listing}
          aria-label={t('reader.ask.threads')}
          title={t('reader.ask.threads')}
          onClick={() => setListing(!listing)}
        >
          <span class="icon-toc" />
        </button>
        <button
          type="button"
          class="icon-button"
          aria-label={t('reader.ask.new_thread')}
          title={t('reader.ask.new_thread')}
          onClick={() => {
            ask.newThread();
            setListing(false);
          }}
        >
          <span class="reader-ask-plus" aria-hidden="true">
            +
          </span>
        </button>
        <button type="button" class="icon-button" aria-label={t('reader.panel.close')} title={t('reader.panel.close')} onClick={onClose}>
          <span class="icon-dismiss" />
        </button>
      </header>
      {listing ? (
        <div class="reader-panel-list" role="list">
          {state.threads.length === 0 && !state.threadsLoading && <p class="reader-panel-empty">{t('reader.ask.no_threads')}</p>}
          {state.threads.map((thread) => (
            <div class="reader-panel-item" role="listitem" key={thread.uuid}>
              <button
                type="button"
                class={`reader-panel-row${thread.uuid === state.thread?.uuid ? ' current' : ''}`}
                onClick={() => {
                  void ask.openThread(thread.uuid);
                  setListing(false);
                }}
              >
                <span class="reader-panel-label">{thread.title || t('reader.ask.untitled')}</span>
                <span class="reader-panel-meta">{formatDateTime(thread.updated_at)}</span>
              </button>
              <button type="button" class="icon-button" aria-label={t('reader.ask.delete_thread')} title={t('reader.ask.delete_thread')} onClick={() => void ask.deleteThread(thread.uuid)}>
                <span class="icon-delete" />
              </button>
            </div>
          ))}
          {state.threadsHaveMore && (
            <button type="button" class="button reader-ask-more" disabled={state.threadsLoading} onClick={() => void ask.loadThreads(true)}>
              {t('reader.ask.more_threads')}
            </button>
          )}
        </div>
      ) : (
        <>
          <div class="reader-panel-list reader-ask-messages" ref={list} onScroll={onScroll} aria-live="polite">
            {state.hasOlder && (
              <button type="button" class="button reader-ask-more" disabled={state.loadingOlder} onClick={() => void ask.loadOlder()}>
                {state.loadingOlder ? t('reader.ask.loading') : t('reader.ask.older')}
              </button>
            )}
            {state.messages.length === 0 && <p class="reader-panel-empty">{t('reader.ask.empty')}</p>}
            {state.messages.map((m) => (
              <Message key={m.message_uuid} m={m} state={state} ask={ask} onGo={onGo} />
            ))}
          </div>
          <Composer state={state} ask={ask} question={question} setQuestion={setQuestion} field={field} send={send} />
        </>
      )}
    </aside>
  );
}

function Message({ m, state, ask, onGo }: { m: AskBookMessageView; state: AskState; ask: AskConversation; onGo: AskPanelProps['onGo'] }) {
  if (m.role === 'user') {
    const label = promptLabelOf(m.payload_json);
    return (
      <div class="reader-ask-question">
        {label && <span class="reader-ask-chip-label">{label}</span>}
        <div class="reader-ask-text">{m.content}</div>
      </div>
    );
  }
  if (m.role === 'source_context') {
    const view = m.source_context_view;
    const target = view.target_value;
    return (
      <button type="button" class="reader-panel-row reader-ask-source-context" disabled={!target} onClick={() => target && onGo(target)}>
        <span class="reader-panel-text reader-highlight-text reader-note-quote">{view.text ?? m.content}</span>
        {view.title && <span class="reader-panel-meta">{view.title}</span>}
      </button>
    );
  }
  if (m.role !== 'assistant') return null;
  return <Answer shown={answerShown(m, state.runs[m.message_uuid])} stop={() => void ask.stop(m.message_uuid)} retry={() => void ask.retry(m.message_uuid)} onGo={onGo} />;
}

function Answer({ shown, stop, retry, onGo }: { shown: AnswerShown; stop: () => void; retry: () => void; onGo: AskPanelProps['onGo'] }) {
  const statusKey = shown.status ? kGenerationStatusKeys[shown.status] : undefined;
  const sources = shown.research?.sources ?? [];
  return (
    <div class={`reader-ask-answer${shown.running ? ' running' : ''}`}>
      {shown.progress && !(shown.fallback && shown.progress.phase === 'context_fallback') && <p class="reader-ask-phase">{researchPhase(shown.progress.message_key, shown.progress)}</p>}
      {shown.fallback && <p class="reader-ask-note reader-ask-fallback">{t(fallbackNoteKey(shown.fallback))}</p>}
      {(shown.text || shown.running) && (
        <div class="reader-ask-text">
          {shown.partial && '… '}
          {shown.text || (shown.running && !shown.progress ? t('reader.ask.thinking') : '')}
        </div>
      )}
      {statusKey && <p class="reader-ask-note">{t(statusKey)}</p>}
      {shown.error && !shown.running && (
        <p class="reader-ask-error" role="alert">
          {userErrorText(shown.error)}
        </p>
      )}
      {sources.length > 0 && !shown.running && (
        <div class="reader-ask-sources">
          <span class="reader-panel-meta">{t('reader.ask.sources')}</span>
          {sources.map((s) => (
            <SourceRow key={s.source_id} source={s} onGo={onGo} />
          ))}
        </div>
      )}
      {!shown.running && (shown.research?.limitations.length ?? 0) > 0 && <p class="reader-ask-note">{shown.research!.limitations.join(' ')}</p>}
      <div class="reader-ask-actions">
        {shown.running && (
          <button type="button" class="button" onClick={stop} disabled={shown.status === 'stopping'}>
            {t('reader.ask.stop')}
          </button>
        )}
        {shown.canRetry && (
          <button type="button" class="button" onClick={retry}>
            {t('reader.ask.retry')}
          </button>
        )}
      </div>
    </div>
  );
}

function SourceRow({ source, onGo }: { source: BookResearchSource; onGo: AskPanelProps['onGo'] }) {
  const to = sourceTarget(source);
  return (
    <button type="button" class="reader-panel-row reader-ask-source" disabled={!to} onClick={() => to && onGo(to.target, to.quote)} title={source.quote}>
      <span class="reader-ask-source-id">{source.source_id}</span>
      <span class="reader-panel-text">{source.quote}</span>
      {source.chapter_label && <span class="reader-panel-meta">{source.chapter_label}</span>}
    </button>
  );
}

// The line of a running research: its phase, and how far it got.
export function researchPhase(messageKey: string, counts: { round: number; tool_call_count: number; evidence_count: number }): string {
  const phase = t(messageKey as MessageKey);
  if (counts.tool_call_count === 0 && counts.evidence_count === 0) return phase;
  return `${phase} ${t('reader.ask.research_counts', { calls: counts.tool_call_count, passages: counts.evidence_count })}`;
}

function Composer(p: {
  state: AskState;
  ask: AskConversation;
  question: string;
  setQuestion: (q: string) => void;
  field: { current: HTMLTextAreaElement | null };
  send: (text: string, from?: { source: 'suggestion'; label: string }) => Promise<void>;
}) {
  const { state, ask } = p;
  return (
    <form
      class="reader-ask-composer"
      onSubmit={(e) => {
        e.preventDefault();
        void p.send(p.question);
      }}
    >
      {state.error && (
        <p class="reader-ask-error" role="alert">
          {userErrorText(state.error)}
        </p>
      )}
      {state.pending.map((passage, i) => (
        <div class="reader-ask-pending" key={i}>
          <span class="reader-panel-text reader-highlight-text reader-note-quote">{passage.text}</span>
          <button type="button" class="icon-button" aria-label={t('reader.ask.remove_passage')} title={t('reader.ask.remove_passage')} onClick={() => ask.removePassage(i)}>
            <span class="icon-dismiss" />
          </button>
        </div>
      ))}
      {state.suggestions.length > 0 && (
        <div class="reader-ask-suggestions">
          {state.suggestions.map((s) => (
            <button key={s.question} type="button" class="reader-ask-suggestion" disabled={state.sending} onClick={() => void p.send(s.question, { source: 'suggestion', label: suggestionLabel(s.label) })}>
              {s.label && <span class="reader-ask-chip-label">{suggestionLabel(s.label)}</span>}
              {s.question}
            </button>
          ))}
        </div>
      )}
      <div class="reader-ask-options">
        <div class="segmented" role="radiogroup" aria-label={t('reader.ask.mode')}>
          {(['context_only', 'book_research'] as const).map((mode, i) => (
            <button key={mode} type="button" role="radio" aria-checked={state.mode === mode} tabIndex={radioTabIndex(i, state.mode === 'book_research' ? 1 : 0)} onClick={() => ask.setMode(mode)}>
              {t(mode === 'context_only' ? 'reader.ask.mode.page' : 'reader.ask.mode.research')}
            </button>
          ))}
        </div>
        {state.prompts.length > 0 && (
          <select class="reader-ask-prompt" aria-label={t('reader.ask.prompt')} title={t('reader.ask.prompt')} value={state.promptId ?? ''} onChange={(e) => ask.setPrompt((e.target as HTMLSelectElement).value || null)}>
            <option value="">{t('reader.ask.prompt.none')}</option>
            {state.prompts.map((prompt) => (
              <option key={prompt.id} value={prompt.id}>
                {prompt.name}
              </option>
            ))}
          </select>
        )}
      </div>
      <textarea
        ref={p.field}
        class="reader-ask-field"
        rows={3}
        value={p.question}
        placeholder={t('reader.ask.placeholder')}
        aria-label={t('reader.ask.question')}
        onInput={(e) => p.setQuestion((e.target as HTMLTextAreaElement).value)}
        onKeyDown={(e) => {
          if (e.key === 'Enter' && !e.shiftKey && !e.isComposing) {
            e.preventDefault();
            void p.send(p.question);
          }
        }}
      />
      <div class="reader-ask-send">
        <button type="button" class="button" disabled={state.suggesting} onClick={() => void ask.suggest()}>
          {state.suggesting ? t('reader.ask.suggesting') : t('reader.ask.suggest')}
        </button>
        <span class="spacer" />
        <button type="submit" class="button primary" disabled={state.sending || !p.question.trim()}>
          {t('reader.ask.send')}
        </button>
      </div>
    </form>
  );
}
