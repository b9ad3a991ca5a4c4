// The Thoughts tab: the timeline of notes and highlights, newest first,
// with a book filter, and the note editor: the title, paragraphs to write
// in, and the note's excerpts and AI answers as cards; an excerpt opens its
// book at the quoted place.
import { useEffect, useRef, useState } from 'preact/hooks';
import { t } from '../i18n';
import { formatDateTime } from '../i18n/format';
import { isRunning, kGenerationStatusKeys, offersRetry, type GenerationView } from '../ai/generation_stream';
import type { HighlightRecord, NoteListNode } from '../ipc';
import { openAtOf } from '../main/book_place';
import type { LibraryController } from '../main/library_controller';
import { useStore } from '../store';
import { kAiResponseType, kBookExcerptType, readAiAnswer, readExcerpt, sanitizeInlineHtml, type EditorItem } from '../notes/note_document';
import { ExportMarkdownButton, ShareImageButton } from './export_panel';
import { aiRunning, type ThoughtEntry, type ThoughtsController } from './thoughts_controller';
import { usePartFocus } from '../part_focus';
import { itemWords } from './editor_item_words';

// Opens a book in the reader at a quoted place.
function openQuoted(c: LibraryController, bookUuid: string, place: { cfi_range: string | null; locator_json: string | null; href: string | null; text: string }) {
  void c.openBook(bookUuid, openAtOf({ cfiRange: place.cfi_range, locatorJson: place.locator_json, href: place.href, text: place.text }));
}

function Quote({ text, color, label }: { text: string; color: string | null; label?: string | null }) {
  return (
    <blockquote class="thought-quote" dir="auto" style={color ? { borderColor: color } : undefined}>
      <div class="thought-quote-text">{text}</div>
      {label && (
        <div class="thought-quote-label" dir="auto">
          {label}
        </div>
      )}
    </blockquote>
  );
}

function PreviewNode({ node }: { node: NoteListNode }) {
  if (node.kind === 'book_excerpt') return <Quote text={node.text} color={node.line_color} label={[node.label, node.chapter_label].filter(Boolean).join(' · ')} />;
  if (node.kind === 'ai_response') {
    return (
      <div class="thought-ai">
        {node.label && <div class="thought-ai-label">{node.label}</div>}
        <div>{node.text}</div>
      </div>
    );
  }
  if (node.state === 'pending') return null;
  // Inline HTML is cut to the five inline formats before it is shown.
  if (node.text_format === 'inline_html') return <p class="thought-paragraph" dangerouslySetInnerHTML={{ __html: sanitizeInlineHtml(node.text) }} />;
  return <p class="thought-paragraph">{node.text}</p>;
}

function HighlightCard({ highlight, open, toast }: { highlight: HighlightRecord; open: () => void; toast: (text: string) => void }) {
  const where = [highlight.book_title, highlight.chapter_label].filter(Boolean).join(' · ');
  return (
    <article class="thought-card" aria-label={t('thoughts.kind.highlight')}>
      <header class="thought-meta">
        <span class="thought-kind">{t('thoughts.kind.highlight')}</span>
        <time>{formatDateTime(highlight.created_at)}</time>
      </header>
      <Quote text={highlight.text} color={highlight.color.startsWith('#') ? highlight.color : null} />
      <div class="thought-actions">
        <span class="thought-where" dir="auto">
          {where}
        </span>
        <button type="button" class="link-button" onClick={open}>
          {t('thoughts.open_in_book')}
        </button>
      </div>
      <div class="thought-corner">
        <ShareImageButton kind="highlight" uuid={highlight.uuid} toast={toast} />
      </div>
    </article>
  );
}

function EntryCard({ entry, s, c }: { entry: ThoughtEntry; s: ThoughtsController; c: LibraryController }) {
  if (entry.kind === 'highlight') {
    const h = entry.highlight;
    return <HighlightCard highlight={h} open={() => openQuoted(c, h.book_uuid, h)} toast={(text) => c.toast(text)} />;
  }
  const { note, preview } = entry.item;
  const book = s.bookTitle(note.related_book_uuid);
  return (
    <article class="thought-card">
      <button type="button" class="thought-open" onClick={() => void s.open(note.uuid)} aria-label={t('thoughts.open_note', { title: note.title || t('thoughts.note.untitled') })}>
        <header class="thought-meta">
          <span class="thought-kind">{t('thoughts.kind.note')}</span>
          <time>{formatDateTime(note.created_at)}</time>
        </header>
        {note.title && <h3 class="thought-title">{note.title}</h3>}
        {preview.nodes.map((node) => (
          <PreviewNode key={node.id} node={node} />
        ))}
        {book && (
          <div class="thought-where" dir="auto">
            {book}
          </div>
        )}
      </button>
      <div class="thought-corner">
        <ShareImageButton kind="note" uuid={note.uuid} toast={(text) => c.toast(text)} />
      </div>
    </article>
  );
}

// A paragraph being written: the element owns its text while it is edited,
// so the caret stays where it is.
function Paragraph({ item, s }: { item: Extract<EditorItem, { kind: 'paragraph' }>; s: ThoughtsController }) {
  const ref = useRef<HTMLDivElement>(null);
  useEffect(() => {
    if (ref.current) ref.current.innerHTML = sanitizeInlineHtml(item.html);
    // Only the first text is put in; later changes come from the element.
  }, [item.key]);
  return (
    <div
      ref={ref}
      id={`paragraph-${item.key}`}
      class="note-paragraph"
      contentEditable
      role="textbox"
      aria-multiline="true"
      aria-label={t('thoughts.editor.paragraph')}
      onInput={(e) => s.setParagraph(item.key, (e.currentTarget as HTMLDivElement).innerHTML)}
    />
  );
}

// An AI block: its question, and its answer as the live run streams it, or
// as stored once the run ended; Stop while it runs, Retry once it failed,
// was stopped or was cut off.
function AiBlockCard({ item, s, run }: { item: Extract<EditorItem, { kind: 'block' }>; s: ThoughtsController; run: GenerationView | undefined }) {
  const answer = readAiAnswer(item.block.payload_json);
  if (!answer) return <div class="note-block thought-where">{t('thoughts.editor.unsupported')}</div>;
  // The run of this page speaks while it runs, and after it ended until the
  // stored copy, read again, is of its generation and has ended too.
  const live = !!run && (isRunning(run.status) || run.generationUuid !== answer.generationUuid || isRunning(answer.generationStatus));
  const status = live ? run!.status : answer.generationStatus;
  const text = live ? run!.text : answer.output;
  const error = live ? run!.error : answer.error;
  const running = isRunning(status);
  const statusKey = status ? kGenerationStatusKeys[status] : undefined;
  return (
    <div class={`note-block thought-ai${running ? ' running' : ''}`}>
      <div class="thought-ai-label">{answer.label || answer.prompt}</div>
      <div class="thought-ai-text" aria-live="polite">
        {live && !run!.complete && '… '}
        {text || (running ? t('reader.ask.thinking') : '')}
      </div>
      {statusKey && <div class="thought-ai-note">{t(statusKey)}</div>}
      {error && !running && (
        <div class="error-line" role="alert">
          {error}
        </div>
      )}
      {(running || offersRetry(status)) && (
        <div class="thought-ai-actions">
          {running ? (
            <button type="button" class="button" disabled={status === 'stopping'} onClick={() => void s.stopAi(item.block.block_uuid)}>
              {t('reader.ask.stop')}
            </button>
          ) : (
            <button type="button" class="button" onClick={() => void s.retryAi(item.block.block_uuid)}>
              {t('reader.ask.retry')}
            </button>
          )}
        </div>
      )}
    </div>
  );
}

// The question field of a new AI block.
function AskAiField({ s }: { s: ThoughtsController }) {
  const [open, setOpen] = useState(false);
  const [question, setQuestion] = useState('');
  const [busy, setBusy] = useState(false);
  if (!open) {
    return (
      <button type="button" class="button" onClick={() => setOpen(true)}>
        {t('thoughts.editor.ask_ai')}
      </button>
    );
  }
  const submit = async () => {
    if (!question.trim() || busy) return;
    setBusy(true);
    const asked = await s.askAi(question);
    setBusy(false);
    if (asked) {
      setQuestion('');
      setOpen(false);
    }
  };
  return (
    <form
      class="note-ask-ai"
      onSubmit={(e) => {
        e.preventDefault();
        void submit();
      }}
    >
      <input
        class="text-input"
        autoFocus
        value={question}
        placeholder={t('thoughts.editor.ask_ai_placeholder')}
        aria-label={t('thoughts.editor.ask_ai_question')}
        onInput={(e) => setQuestion((e.target as HTMLInputElement).value)}
        onKeyDown={(e) => {
          if (e.key === 'Escape') {
            e.stopPropagation();
            setOpen(false);
          }
        }}
      />
      <button type="submit" class="button primary" disabled={busy || !question.trim()}>
        {t('thoughts.editor.ask_ai_send')}
      </button>
    </form>
  );
}

function BlockCard({ item, c }: { item: Extract<EditorItem, { kind: 'block' }>; c: LibraryController }) {
  if (item.block.block_type === kBookExcerptType) {
    const excerpt = readExcerpt(item.block.payload_json);
    if (excerpt) {
      const where = [excerpt.title, excerpt.chapter_label].filter(Boolean).join(' · ');
      return (
        <div class="note-block">
          <Quote text={excerpt.text} color={excerpt.line_color} label={where} />
          {excerpt.book_uuid && (
            <button type="button" class="link-button" onClick={() => openQuoted(c, excerpt.book_uuid!, excerpt)}>
              {t('thoughts.open_in_book')}
            </button>
          )}
        </div>
      );
    }
  }
  if (item.block.block_type === kAiResponseType) {
    const answer = readAiAnswer(item.block.payload_json);
    if (answer) {
      return (
        <div class="note-block thought-ai">
          <div class="thought-ai-label">{answer.label || answer.prompt}</div>
          <div>{answer.output}</div>
        </div>
      );
    }
  }
  return <div class="note-block thought-where">{t('thoughts.editor.unsupported')}</div>;
}

function Editor({ s, c }: { s: ThoughtsController; c: LibraryController }) {
  const { editor, aiRuns } = useStore(s.state);
  const sheet = useRef<HTMLElement>(null);
  useEffect(() => sheet.current?.querySelector<HTMLElement>('.note-title')?.focus(), [editor?.noteUuid]);
  // An item moved moves its element, which loses the focus on the way: the
  // Move up or Move down pressed has it back.
  const moved = useRef<HTMLElement | null>(null);
  useEffect(() => {
    const button = moved.current;
    moved.current = null;
    if (button?.isConnected && (!document.activeElement || document.activeElement === document.body)) button.focus();
  });
  const move = (e: Event, key: string, by: -1 | 1) => {
    moved.current = e.currentTarget as HTMLElement;
    s.moveItem(key, by);
  };
  if (!editor) return null;
  const confirmDelete = () =>
    c.ui.set({ dialog: { kind: 'confirm', text: t('thoughts.editor.delete_confirm'), action: t('thoughts.editor.delete'), danger: true, run: () => s.remove(editor.noteUuid) } });
  const addParagraph = () => {
    const key = s.addParagraph();
    requestAnimationFrame(() => document.getElementById(`paragraph-${key}`)?.focus());
  };
  return (
    <aside
      class="sheet note-editor"
      ref={sheet}
      aria-label={t('thoughts.editor.title')}
      onKeyDown={(e) => {
        if (e.key === 'Escape') {
          e.stopPropagation();
          s.close();
        } else if ((e.ctrlKey || e.metaKey) && e.key.toLowerCase() === 's') {
          e.preventDefault();
          void s.save();
        }
      }}
    >
      <div class="sheet-header">
        <h2>{t('thoughts.editor.title')}</h2>
        <button type="button" class="icon-button" title={t('thoughts.editor.close')} aria-label={t('thoughts.editor.close')} onClick={() => s.close()}>
          <span class="icon-close" />
        </button>
      </div>
      <div class="sheet-body">
        <input
          class="text-input note-title"
          value={editor.title}
          placeholder={t('thoughts.editor.title_placeholder')}
          aria-label={t('thoughts.editor.title_label')}
          onInput={(e) => s.setTitle((e.target as HTMLInputElement).value)}
        />
        {editor.ai && (
          <button type="button" class="button note-suggest-title" disabled={editor.suggesting} onClick={() => void s.suggestTitle()}>
            {editor.suggesting ? t('thoughts.editor.suggesting_title') : t('thoughts.editor.suggest_title')}
          </button>
        )}
        {editor.items.map((item, i) => (
          <div class="note-item" key={item.key}>
            {item.kind === 'paragraph' ? (
              <Paragraph item={item} s={s} />
            ) : item.block.block_type === kAiResponseType ? (
              <AiBlockCard item={item} s={s} run={aiRuns[item.block.block_uuid]} />
            ) : (
              <BlockCard item={item} c={c} />
            )}
            <div class="note-item-tools">
              {/* At the top (the bottom) Move up (Move down) stays focusable, only unavailable (a press moves nothing): disabled under the focus once the item got there, it left the focus nowhere. */}
              <button type="button" class="icon-button small" aria-disabled={i === 0 ? 'true' : undefined} aria-label={t('thoughts.editor.move_up_item', { item: itemWords(item, i) })} title={t('thoughts.editor.move_up')} onClick={(e) => move(e, item.key, -1)}>
                ↑
              </button>
              <button
                type="button"
                class="icon-button small"
                aria-disabled={i === editor.items.length - 1 ? 'true' : undefined}
                aria-label={t('thoughts.editor.move_down_item', { item: itemWords(item, i) })}
                title={t('thoughts.editor.move_down')}
                onClick={(e) => move(e, item.key, 1)}
              >
                ↓
              </button>
              <button type="button" class="icon-button small" aria-label={t('thoughts.editor.remove_named_item', { item: itemWords(item, i) })} title={t('thoughts.editor.remove_item')} onClick={() => s.removeItem(item.key)}>
                <span class="icon-delete" />
              </button>
            </div>
          </div>
        ))}
        <div class="note-editor-add">
          <button type="button" class="button" onClick={addParagraph}>
            {t('thoughts.editor.add_paragraph')}
          </button>
          {editor.ai && <AskAiField s={s} />}
        </div>
        {editor.error && (
          <div class="error-line" role="alert">
            {t('thoughts.editor.failed', { error: editor.error })}
          </div>
        )}
        <div class="dialog-actions note-editor-actions">
          <button type="button" class="button danger" onClick={confirmDelete}>
            {t('thoughts.editor.delete')}
          </button>
          <span class="spacer" />
          <span class="status-line" role="status">
            {editor.saving ? t('thoughts.editor.saving') : aiRunning(aiRuns) ? t('thoughts.editor.answering') : editor.dirty ? '' : t('thoughts.editor.saved')}
          </span>
          <button type="button" class="button primary" disabled={!editor.dirty || editor.saving || aiRunning(aiRuns)} onClick={() => void s.save()}>
            {t('thoughts.editor.save')}
          </button>
        </div>
      </div>
    </aside>
  );
}

export function ThoughtsView({ s, c }: { s: ThoughtsController; c: LibraryController }) {
  const state = useStore(s.state);
  const sentinel = useRef<HTMLDivElement>(null);
  useEffect(() => s.start(), [s]);
  // The editor takes the focus at its title as it opens; closed, it gives the
  // focus back to the note's card, or (the note deleted) to the book filter.
  usePartFocus(state.editor !== null, () => null, () => document.getElementById('thoughts-book-filter'));
  // The next page is read as the end of the list comes into view.
  useEffect(() => {
    const el = sentinel.current;
    if (!el || typeof IntersectionObserver === 'undefined') return;
    const observer = new IntersectionObserver((seen) => {
      if (seen.some((e) => e.isIntersecting)) void s.loadMore();
    });
    observer.observe(el);
    return () => observer.disconnect();
  }, [s, state.status]);

  let body;
  if (state.status === 'unavailable') body = <div class="empty-state">{t('view.unavailable')}</div>;
  else if (state.status === 'error')
    body = (
      <div class="error-line" role="alert">
        {t('thoughts.failed', { error: state.error ?? '' })}
      </div>
    );
  else if (state.status === 'done' && state.entries.length === 0)
    body = (
      <div class="empty-state">
        <span class="icon-thoughts" style={{ width: '48px', height: '48px' }} />
        <div>{state.book ? t('thoughts.empty_book') : t('thoughts.empty')}</div>
      </div>
    );
  else
    body = (
      <div class="thought-list">
        {state.entries.map((entry) => (
          <EntryCard key={`${entry.kind}:${entry.uuid}`} entry={entry} s={s} c={c} />
        ))}
        <div ref={sentinel} class="thought-sentinel" />
        {state.hasMore && (
          <button type="button" class="button" disabled={state.loadingMore} onClick={() => void s.loadMore()}>
            {state.loadingMore ? t('thoughts.loading') : t('thoughts.load_more')}
          </button>
        )}
      </div>
    );

  return (
    <div class="thoughts-view">
      <div class="app-title-bar">
        <h1 class="view-title">{t('thoughts.title')}</h1>
        <select class="button" id="thoughts-book-filter" aria-label={t('thoughts.filter.label')} value={state.book ?? ''} onChange={(e) => s.setBook((e.target as HTMLSelectElement).value || null)}>
          <option value="">{t('thoughts.filter.all')}</option>
          {state.books.map((group) => (
            <option value={group.book.uuid}>{t('thoughts.filter.book', { title: group.book.title, count: group.thought_count })}</option>
          ))}
        </select>
        <ExportMarkdownButton
          choice={{ bookUuid: state.book ?? null, order: state.book ? 'reading' : 'newest', groupByBook: !state.book, includeTime: true, includeLocation: true }}
          toast={(text) => c.toast(text)}
        />
      </div>
      {body}
      <Editor s={s} c={c} />
    </div>
  );
}
