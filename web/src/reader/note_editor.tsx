// The editor of a highlight's note, beside the page where the side panels
// stand: the highlighted text, a field for the note, Save and Cancel.
// Ctrl+Enter saves; Escape cancels, which leaves the stored note as it was.
import { useEffect, useRef, useState } from 'preact/hooks';
import { t } from '../i18n';

export interface NoteEditorProps {
  quote: string;
  // The text to start from: the stored note's, or a draft left before.
  text: string;
  loading: boolean;
  saving: boolean;
  // Saving is refused while the stored note could not be read: a save would
  // make a second note beside it.
  canSave: boolean;
  error: string | null;
  onDraft: (text: string) => void;
  onSave: (text: string) => void;
  onCancel: () => void;
}

export function NoteEditor(p: NoteEditorProps) {
  const [draft, setDraft] = useState(p.text);
  const field = useRef<HTMLTextAreaElement>(null);
  // The stored text arrives after the editor opened.
  useEffect(() => setDraft(p.text), [p.text]);
  useEffect(() => {
    if (!p.loading) field.current?.focus();
  }, [p.loading]);
  const busy = p.loading || p.saving;
  const save = () => {
    if (!busy && p.canSave) p.onSave(draft);
  };
  return (
    <aside
      class="reader-panel reader-note-editor"
      aria-label={t('reader.note.title')}
      onKeyDown={(e) => {
        if (e.key === 'Escape') {
          e.stopPropagation();
          p.onCancel();
        } else if (e.key === 'Enter' && (e.ctrlKey || e.metaKey)) {
          e.preventDefault();
          e.stopPropagation();
          save();
        }
      }}
    >
      <header class="reader-panel-head">
        <h2>{t('reader.note.title')}</h2>
        <button type="button" class="icon-button" aria-label={t('dialog.cancel')} title={t('dialog.cancel')} onClick={p.onCancel}>
          <span class="icon-dismiss" />
        </button>
      </header>
      <div class="reader-note-body">
        <p class="reader-panel-text reader-highlight-text reader-note-quote">{p.quote}</p>
        <textarea
          ref={field}
          class="reader-note-field"
          value={draft}
          disabled={busy}
          placeholder={p.loading ? t('reader.note.loading') : t('reader.note.placeholder')}
          aria-label={t('reader.note.title')}
          onInput={(e) => {
            const text = (e.target as HTMLTextAreaElement).value;
            setDraft(text);
            p.onDraft(text);
          }}
        />
        {p.error && (
          <p class="reader-note-error" role="alert">
            {p.error}
          </p>
        )}
        <div class="reader-note-actions">
          <button type="button" class="button" onClick={p.onCancel}>
            {t('dialog.cancel')}
          </button>
          <button type="button" class="button primary" disabled={busy || !p.canSave} onClick={save} title={t('reader.note.save_keys')}>
            {p.saving ? t('reader.note.saving') : t('reader.note.save')}
          </button>
        </div>
      </div>
    </aside>
  );
}
