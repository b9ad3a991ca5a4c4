// The note of a highlight, or of a selection not highlighted yet, written in
// the editor beside the page: read first when the highlight has one, saved
// into the highlight's note, and kept as a draft when a panel opens over it.
import { useRef, useState } from 'preact/hooks';
import { t } from '../i18n';
import { userErrorText } from '../i18n/user_errors';
import type { NoteDetail } from '../ipc';
import type { ToSurface } from '../surface/protocol';
import { NoteEditor } from './note_editor';
import type { ReaderAnnotations } from './reader_annotations';
import type { Highlight } from './reader_marks';
import { noteText } from './reader_notes';
import { colourOf } from './reader_panels';

// The note being written; `key` names what it is about: the highlight,
// else the selection.
interface NoteEditing {
  key: string;
  highlight: Highlight | null;
  cfi: string;
  quote: string;
  chapter: string | null;
  stored: NoteDetail | null;
  text: string;
  loading: boolean;
  saving: boolean;
  canSave: boolean;
  error: string | null;
}

export interface ReaderNoteEditing {
  editing: NoteEditing | null;
  // The text shown: the draft typed so far, else the note's.
  text(): string;
  open(target: { highlight: Highlight } | { cfi: string; text: string }): Promise<void>;
  cancel(): void;
  save(text: string): Promise<void>;
  draft(text: string): void;
  // A panel opened over the editor: it closes, keeping its draft.
  putAway(): void;
  // A new book opens: no note is written and no draft kept.
  forget(): void;
}

// `chapter`: the chapter of the page shown; `closePanel` closes the side
// panel for the editor.
export function useReaderNoteEditing(annotations: ReaderAnnotations, send: (message: ToSurface) => void, chapter: string | null, closePanel: () => void): ReaderNoteEditing {
  const [editing, setEditing] = useState<NoteEditing | null>(null);
  // Drafts of notes the editor was closed on without Save or Cancel (a
  // panel opened over it), shown again when it opens on them.
  const drafts = useRef(new Map<string, string>());
  const draft = useRef<string | null>(null);

  const close = () => {
    draft.current = null;
    setEditing(null);
    send({ type: 'clear-selection' });
  };
  // Cancel leaves the stored note as it was and forgets the draft.
  const cancel = () => {
    if (editing) drafts.current.delete(editing.key);
    close();
  };

  return {
    editing,
    text: () => draft.current ?? editing?.text ?? '',
    open: async (target) => {
      const n = annotations.notesOf.current;
      if (!n) return;
      const highlight = 'highlight' in target ? target.highlight : (annotations.highlights.find((h) => h.cfi_range === target.cfi) ?? null);
      const cfi = highlight?.cfi_range ?? ('cfi' in target ? target.cfi : '');
      const key = highlight?.uuid ?? cfi;
      if (editing && draft.current !== null) drafts.current.set(editing.key, draft.current);
      const kept = drafts.current.get(key) ?? null;
      draft.current = kept;
      closePanel();
      setEditing({
        key,
        highlight,
        cfi,
        quote: highlight?.text ?? ('text' in target ? target.text : ''),
        chapter: highlight?.chapter_label ?? chapter,
        stored: null,
        text: kept ?? '',
        loading: highlight !== null,
        saving: false,
        canSave: true,
        error: null,
      });
      if (!highlight) return;
      try {
        const stored = await n.ofHighlight(highlight.uuid);
        setEditing((e) => (e?.key === key ? { ...e, stored, text: kept ?? (stored ? noteText(stored) : ''), loading: false } : e));
      } catch (error) {
        setEditing((e) => (e?.key === key ? { ...e, loading: false, canSave: false, error: t('reader.note.load_failed', { error: userErrorText(error) }) } : e));
      }
    },
    cancel,
    // Saves the note into the highlight's note; a selection is highlighted
    // first (in the palette's first colour). A failure keeps the editor
    // open with the text.
    save: async (text) => {
      const now = editing;
      const n = annotations.notesOf.current;
      const m = annotations.marks.current;
      if (!now || !n || !m) return;
      if (!now.highlight && !text.trim()) return cancel();
      const palette = annotations.palette;
      setEditing({ ...now, text, saving: true, error: null });
      try {
        let highlight = now.highlight;
        if (!highlight) {
          const made = (await m.addHighlight(now.cfi, now.quote, palette[0].color, now.chapter)) as Highlight[];
          highlight = made.find((h) => h.cfi_range === now.cfi) ?? made[0] ?? null;
          if (!highlight) throw new Error('the highlight was not made');
          const madeHighlight = highlight;
          // A save tried again uses the highlight made now.
          setEditing((e) => (e?.key === now.key ? { ...e, highlight: madeHighlight } : e));
        }
        const quoted = { uuid: highlight.uuid, text: highlight.text, cfi_range: highlight.cfi_range, chapter_label: highlight.chapter_label, lineColor: colourOf(highlight.color, palette) };
        await n.saveForHighlight(quoted, text, now.stored);
        drafts.current.delete(now.key);
        close();
      } catch (error) {
        setEditing((e) => (e?.key === now.key ? { ...e, text, saving: false, error: t('reader.note.save_failed', { error: userErrorText(error) }) } : e));
      }
      await Promise.all([annotations.reloadHighlights(m), annotations.reloadNotes(n)]);
    },
    draft: (text) => {
      draft.current = text;
    },
    putAway: () => {
      if (!editing) return;
      if (draft.current !== null) drafts.current.set(editing.key, draft.current);
      setEditing(null);
    },
    forget: () => {
      setEditing(null);
      drafts.current.clear();
    },
  };
}

// The editor of the note being written.
export function ReaderNoteEditor({ note }: { note: ReaderNoteEditing }) {
  const editing = note.editing;
  if (!editing) return null;
  return (
    <NoteEditor
      key={editing.key}
      quote={editing.quote}
      text={note.text()}
      loading={editing.loading}
      saving={editing.saving}
      canSave={editing.canSave}
      error={editing.error}
      onDraft={note.draft}
      onSave={(text) => void note.save(text)}
      onCancel={note.cancel}
    />
  );
}
