// The Thoughts tab's state: one timeline of notes and highlights, newest
// first, paged by the back end's cursor and optionally limited to one book;
// the books that have thoughts (for the filter); and the note open in the
// editor. The back end holds the truth: a change notice re-reads what it
// names.
import { invoke, isMissingCommand, kAiActionStreamEvent, kCoreDomainChangesEvent, listen } from '../ipc';
import type { AiGenerationStatus, ChangeBatch, HighlightRecord, NoteBlockRecord, NotePageItem, ThoughtsBookGroup, ThoughtsPage, ThoughtsQuery } from '../ipc';
import { Store } from '../store';
import { compareNames } from '../i18n/format';
import { GenerationRun, isRunning, type GenerationView } from '../ai/generation_stream';
import {
  documentOf,
  editorItems,
  kAiResponseType,
  kRichNoteType,
  newUuid,
  pendingAiPayload,
  readAiAnswer,
  sanitizeInlineHtml,
  titleContextSegments,
  type EditorItem,
} from '../notes/note_document';
import { userErrorText } from '../i18n/user_errors';

export type ThoughtEntry =
  | { kind: 'note'; uuid: string; timestamp: number; item: NotePageItem }
  | { kind: 'highlight'; uuid: string; timestamp: number; highlight: HighlightRecord };

export interface NoteEditor {
  noteUuid: string;
  title: string;
  noteType: string;
  relatedBookUuid: string | null;
  items: EditorItem[];
  dirty: boolean;
  saving: boolean;
  error: string | null;
  // Whether AI is on, so that the editor offers a suggested title.
  ai: boolean;
  suggesting: boolean;
}

export interface ThoughtsState {
  status: 'idle' | 'loading' | 'done' | 'error' | 'unavailable';
  entries: ThoughtEntry[];
  cursor: string | null;
  hasMore: boolean;
  loadingMore: boolean;
  error: string | null;
  book: string | null;
  books: ThoughtsBookGroup[];
  editor: NoteEditor | null;
  // The live runs of the editor's AI blocks, by block uuid; they outlive a
  // reload of the editor's note.
  aiRuns: Record<string, GenerationView>;
}

// The AI blocks whose generation runs: the editor saves only once they
// ended, since a save writes every block as the editor holds it.
export function aiRunning(runs: Record<string, GenerationView>): boolean {
  return Object.values(runs).some((r) => isRunning(r.status));
}

// The stored payloads of the AI blocks put in place of the editor's: the
// editor never changes an answer, and its copy may be older than the
// stored one. Blocks the store does not have yet keep the editor's.
export function withStoredAnswers(items: readonly EditorItem[], stored: readonly NoteBlockRecord[]): EditorItem[] {
  const byUuid = new Map(stored.map((b) => [b.block_uuid, b]));
  return items.map((item) => {
    if (item.kind !== 'block' || item.block.block_type !== kAiResponseType) return item;
    const row = byUuid.get(item.block.block_uuid);
    return row && row.block_type === kAiResponseType ? { ...item, block: { ...item.block, payload_json: row.payload_json } } : item;
  });
}

// The most pages of the grouped feed read for the book filter.
const kMaxBookPages = 20;

// Feed order: newest first, then kind ("highlight" before "note"), then
// uuid, as the back end pages it. A page is one stretch of that order; its
// notes come in no particular order.
export function pageEntries(page: { notes: NotePageItem[]; highlights: HighlightRecord[] }): ThoughtEntry[] {
  const entries: ThoughtEntry[] = [
    ...page.notes.map((item) => ({ kind: 'note' as const, uuid: item.note.uuid, timestamp: item.note.created_at, item })),
    ...page.highlights.map((highlight) => ({ kind: 'highlight' as const, uuid: highlight.uuid, timestamp: highlight.created_at, highlight })),
  ];
  return entries.sort((a, b) => b.timestamp - a.timestamp || (a.kind < b.kind ? -1 : a.kind > b.kind ? 1 : 0) || (a.uuid < b.uuid ? -1 : a.uuid > b.uuid ? 1 : 0));
}

export class ThoughtsController {
  readonly state = new Store<ThoughtsState>({
    status: 'idle',
    entries: [],
    cursor: null,
    hasMore: false,
    loadingMore: false,
    error: null,
    book: null,
    books: [],
    editor: null,
    aiRuns: {},
  });
  private readonly runs = new Map<string, GenerationRun>();
  // Each reload makes the replies of earlier ones stale.
  private generation = 0;

  start(): () => void {
    void this.reload();
    void this.loadBooks();
    return listen(kCoreDomainChangesEvent, (p) => void this.onChanges(p?.changes ?? {}));
  }

  private query(): ThoughtsQuery {
    return { book_uuid: this.state.get().book, group_by_book: false, show_notes: true, show_highlights: true };
  }

  async reload(): Promise<void> {
    const generation = ++this.generation;
    this.state.set({ status: this.state.get().entries.length ? this.state.get().status : 'loading', error: null });
    try {
      const page = await invoke('get_thoughts_page', { query: this.query(), cursor: null });
      if (generation !== this.generation) return;
      this.state.set({ status: 'done', entries: pageEntries(page), cursor: page.next_cursor, hasMore: page.has_more, loadingMore: false });
    } catch (err) {
      if (generation !== this.generation) return;
      if (isMissingCommand(err)) this.state.set({ status: 'unavailable', entries: [] });
      else this.state.set({ status: 'error', error: userErrorText(err) });
    }
  }

  async loadMore(): Promise<void> {
    const s = this.state.get();
    if (!s.hasMore || !s.cursor || s.loadingMore) return;
    const generation = this.generation;
    this.state.set({ loadingMore: true });
    try {
      const page = await invoke('get_thoughts_page', { query: this.query(), cursor: s.cursor });
      if (generation !== this.generation) return;
      const seen = new Set(this.state.get().entries.map((e) => `${e.kind}:${e.uuid}`));
      const more = pageEntries(page).filter((e) => !seen.has(`${e.kind}:${e.uuid}`));
      this.state.set({ entries: [...this.state.get().entries, ...more], cursor: page.next_cursor, hasMore: page.has_more, loadingMore: false });
    } catch (err) {
      if (generation !== this.generation) return;
      // A cursor that no longer fits starts the list again.
      this.state.set({ loadingMore: false, error: userErrorText(err) });
      void this.reload();
    }
  }

  setBook(book: string | null): void {
    if (book === this.state.get().book) return;
    this.state.set({ book, entries: [], cursor: null, hasMore: false, status: 'loading' });
    void this.reload();
  }

  // The books that have thoughts, from the grouped feed.
  async loadBooks(): Promise<void> {
    const query: ThoughtsQuery = { book_uuid: null, group_by_book: true, show_notes: true, show_highlights: true };
    const books: ThoughtsBookGroup[] = [];
    let cursor: string | null = null;
    try {
      for (let i = 0; i < kMaxBookPages; i++) {
        const page: ThoughtsPage = await invoke('get_thoughts_page', { query, cursor });
        books.push(...page.books);
        if (!page.has_more || !page.next_cursor) break;
        cursor = page.next_cursor;
      }
    } catch {
      // The filter lists what could be read.
    }
    books.sort((a, b) => compareNames(a.book.title, b.book.title));
    this.state.set({ books });
  }

  bookTitle(uuid: string | null): string | null {
    if (!uuid) return null;
    return this.state.get().books.find((b) => b.book.uuid === uuid)?.book.title ?? null;
  }

  private async onChanges(changes: ChangeBatch): Promise<void> {
    const notes = (changes.notes ?? []).map((n) => n.entity_uuid);
    const highlights = changes.highlight_book_uuids ?? [];
    if (notes.length === 0 && highlights.length === 0) return;
    const editor = this.state.get().editor;
    if (editor && !editor.dirty && notes.includes(editor.noteUuid)) void this.open(editor.noteUuid);
    void this.loadBooks();
    const loaded = new Map(this.state.get().entries.filter((e) => e.kind === 'note').map((e) => [e.uuid, e]));
    // A change of notes already shown refreshes their previews; anything
    // else (a new note, a highlight) may move entries, so the list is read
    // again from its start.
    if (highlights.length > 0 || notes.some((uuid) => !loaded.has(uuid))) return this.reload();
    const generation = this.generation;
    try {
      const reply = await invoke('get_note_previews', { noteUuids: notes, requestGeneration: generation });
      if (reply.request_generation !== this.generation) return;
      const previews = new Map(reply.items.map((i) => [i.note_uuid, i.preview]));
      const entries = this.state.get().entries.flatMap((e): ThoughtEntry[] => {
        if (e.kind !== 'note' || !notes.includes(e.uuid)) return [e];
        const preview = previews.get(e.uuid);
        return preview ? [{ ...e, item: { ...e.item, preview } }] : [];
      });
      this.state.set({ entries });
    } catch {
      void this.reload();
    }
  }

  async open(noteUuid: string): Promise<void> {
    try {
      const detail = await invoke('get_note_detail', { noteUuid });
      this.followAnswers(detail.blocks);
      this.state.set({
        editor: {
          noteUuid,
          title: detail.note.title ?? '',
          noteType: detail.note.note_type,
          relatedBookUuid: detail.note.related_book_uuid,
          items: editorItems(detail.note.content, detail.blocks),
          dirty: false,
          saving: false,
          error: null,
          ai: await invoke('get_setting', { key: 'ai.enabled' }).then((v) => v === '1', () => false),
          suggesting: false,
        },
      });
    } catch (err) {
      this.state.set({ error: userErrorText(err) });
    }
  }

  close(): void {
    this.state.set({ editor: null });
  }

  // Asks the model a question about the note: the question becomes an AI
  // block at the note's end, saved with the note, and its answer streams in.
  async askAi(question: string): Promise<boolean> {
    const editor = this.state.get().editor;
    const text = question.trim();
    if (!editor || !text || editor.saving) return false;
    const context = titleContextSegments(editor.items);
    const block = { block_uuid: newUuid(), block_type: kAiResponseType, payload_json: pendingAiPayload(text) };
    this.edit({ items: [...editor.items, { kind: 'block', key: `ai-${block.block_uuid}`, block }] });
    if (!(await this.save())) return false;
    return this.startAi({
      note_uuid: editor.noteUuid,
      block_uuid: block.block_uuid,
      note_title: editor.title.trim() || null,
      context_segments: context,
      selected_segments: [],
      source_context_segments: [],
      user_prompt: text,
      prompt_source: 'custom',
      prompt_label: null,
      auto_optimize_suggested_questions: true,
      locale: globalThis.navigator?.language || null,
    });
  }

  private async startAi(input: Record<string, unknown>): Promise<boolean> {
    try {
      const status = (await invoke('start_note_ai_block_generation', { input })) as AiGenerationStatus;
      void this.track(status).run();
      return true;
    } catch (err) {
      this.setEditorError(userErrorText(err));
      return false;
    }
  }

  async stopAi(blockUuid: string): Promise<void> {
    await this.runs.get(blockUuid)?.stop();
  }

  // Asks the block's question again. A run that ended with no text at all
  // cannot be queued again as it stands, so its stored request starts anew.
  async retryAi(blockUuid: string): Promise<void> {
    const item = this.state.get().editor?.items.find((i) => i.kind === 'block' && i.block.block_uuid === blockUuid);
    const answer = item?.kind === 'block' ? readAiAnswer(item.block.payload_json) : null;
    const run = this.state.get().aiRuns[blockUuid];
    const status = run && run.generationUuid === answer?.generationUuid && !isRunning(run.status) ? run.status : answer?.generationStatus;
    try {
      if ((status === 'failed_empty' || status === 'error') && answer?.request) {
        await this.startAi(JSON.parse(answer.request) as Record<string, unknown>);
        return;
      }
      const queued = (await invoke('retry_note_ai_block_generation', { blockUuid })) as AiGenerationStatus;
      void this.track(queued).run();
    } catch (err) {
      this.setEditorError(userErrorText(err));
    }
  }

  private setEditorError(error: string): void {
    const editor = this.state.get().editor;
    if (editor) this.state.set({ editor: { ...editor, error } });
  }

  private track(status: AiGenerationStatus, seed: { text?: string; complete?: boolean } = {}): GenerationRun {
    this.runs.get(status.target_uuid)?.close();
    const run = new GenerationRun(
      'note_ai_block',
      status,
      (cmd, args) => invoke(cmd, args),
      (handler) => listen(kAiActionStreamEvent, handler),
      (view) => this.setRun(view),
      seed,
    );
    this.runs.set(status.target_uuid, run);
    this.setRun(run.current);
    return run;
  }

  // Blocks still generating when the note was read are followed.
  private followAnswers(blocks: readonly NoteBlockRecord[]): void {
    for (const b of blocks) {
      if (b.block_type !== kAiResponseType) continue;
      const answer = readAiAnswer(b.payload_json);
      if (!answer?.generationUuid || !isRunning(answer.generationStatus)) continue;
      if (this.runs.get(b.block_uuid)?.current.generationUuid === answer.generationUuid) continue;
      const status = answer.generationStatus as AiGenerationStatus['status'];
      this.track({ generation_uuid: answer.generationUuid, target_kind: 'note_ai_block', target_uuid: b.block_uuid, status, retryable: !!answer.request }, { text: answer.output, complete: false }).follow();
    }
  }

  private setRun(view: GenerationView): void {
    this.state.set({ aiRuns: { ...this.state.get().aiRuns, [view.targetUuid]: view } });
    if (!isRunning(view.status)) void this.refreshAnswer(view.targetUuid);
  }

  // The stored block after its run ended, in place of the editor's copy;
  // the rest of the editor, and whether it has unsaved changes, stay.
  private async refreshAnswer(blockUuid: string): Promise<void> {
    const editor = this.state.get().editor;
    if (!editor) return;
    try {
      const detail = await invoke('get_note_detail', { noteUuid: editor.noteUuid });
      const now = this.state.get().editor;
      if (!now || now.noteUuid !== editor.noteUuid) return;
      const fresh = detail.blocks.filter((b) => b.block_uuid === blockUuid);
      this.state.set({ editor: { ...now, items: withStoredAnswers(now.items, fresh) } });
    } catch {
      // The next change notice reads the note again.
    }
  }

  private edit(patch: Partial<NoteEditor>): void {
    const editor = this.state.get().editor;
    if (editor) this.state.set({ editor: { ...editor, ...patch, dirty: true, error: null } });
  }

  setTitle(title: string): void {
    this.edit({ title });
  }

  // Asks the model for a title of the note as it stands in the editor.
  async suggestTitle(): Promise<void> {
    const editor = this.state.get().editor;
    if (!editor || editor.suggesting) return;
    this.state.set({ editor: { ...editor, suggesting: true, error: null } });
    const request = { context_segments: titleContextSegments(editor.items), locale: globalThis.navigator?.language || null };
    let patch: Partial<NoteEditor>;
    try {
      const reply = (await invoke('suggest_note_title_command', { request })) as { title: string };
      patch = { title: reply.title, dirty: true };
    } catch (err) {
      patch = { error: userErrorText(err) };
    }
    const now = this.state.get().editor;
    if (now && now.noteUuid === editor.noteUuid) this.state.set({ editor: { ...now, ...patch, suggesting: false } });
  }

  setParagraph(key: string, html: string): void {
    const editor = this.state.get().editor;
    if (!editor) return;
    this.edit({ items: editor.items.map((i) => (i.key === key && i.kind === 'paragraph' ? { ...i, html } : i)) });
  }

  addParagraph(): string | null {
    const editor = this.state.get().editor;
    if (!editor) return null;
    const key = `new-${Date.now()}-${editor.items.length}`;
    this.edit({ items: [...editor.items, { kind: 'paragraph', key, html: '' }] });
    return key;
  }

  removeItem(key: string): void {
    const editor = this.state.get().editor;
    if (editor) this.edit({ items: editor.items.filter((i) => i.key !== key) });
  }

  moveItem(key: string, by: -1 | 1): void {
    const editor = this.state.get().editor;
    if (!editor) return;
    const items = [...editor.items];
    const at = items.findIndex((i) => i.key === key);
    const to = at + by;
    if (at < 0 || to < 0 || to >= items.length) return;
    [items[at], items[to]] = [items[to], items[at]];
    this.edit({ items });
  }

  async save(): Promise<boolean> {
    const editor = this.state.get().editor;
    if (!editor || editor.saving || aiRunning(this.state.get().aiRuns)) return false;
    this.state.set({ editor: { ...editor, saving: true, error: null } });
    try {
      const stored = await invoke('get_note_detail', { noteUuid: editor.noteUuid }).then(
        (d) => d.blocks,
        () => [],
      );
      const items = withStoredAnswers(
        editor.items.map((i) => (i.kind === 'paragraph' ? { ...i, html: sanitizeInlineHtml(i.html) } : i)),
        stored,
      );
      const { content, blocks } = documentOf(items);
      await invoke('save_note_document', {
        input: {
          note_uuid: editor.noteUuid,
          title: editor.title,
          content,
          note_type: editor.noteType || kRichNoteType,
          related_book_uuid: editor.relatedBookUuid,
          blocks,
          replace_blocks: true,
        },
      });
      const now = this.state.get().editor;
      if (now && now.noteUuid === editor.noteUuid) this.state.set({ editor: { ...now, items, saving: false, dirty: false } });
      return true;
    } catch (err) {
      const now = this.state.get().editor;
      if (now) this.state.set({ editor: { ...now, saving: false, error: userErrorText(err) } });
      return false;
    }
  }

  // Deletes the note, and the one highlight it quotes with it.
  async remove(noteUuid: string): Promise<void> {
    try {
      await invoke('delete_thought_note', { noteUuid });
      if (this.state.get().editor?.noteUuid === noteUuid) this.close();
      this.state.set({ entries: this.state.get().entries.filter((e) => !(e.kind === 'note' && e.uuid === noteUuid)) });
    } catch (err) {
      this.state.set({ error: userErrorText(err) });
    }
  }
}
