// The detail sheet's own edits of a book: its title, author, publisher and
// description, a copy of its stored file saved where the user chooses, and
// keeping it on this device only while synchronisation is on.
import { useEffect, useState } from 'preact/hooks';
import { t } from '../i18n';
import { invoke, type BookMetadata } from '../ipc';
import { userErrorText } from '../i18n/user_errors';

interface EditedFields {
  title: string;
  author: string;
  publisher: string;
  description: string;
}

// The stored metadata with the edited text fields; the cover stays as it is.
export function editedMetadata(stored: BookMetadata, edited: EditedFields): Record<string, string | null> {
  return {
    title: edited.title,
    author: edited.author,
    publisher: edited.publisher,
    description: edited.description,
    cover_path: stored.cover_path,
  };
}

// Saves a copy of the book's stored file where the user chooses.
export async function exportBookSource(uuid: string, toast: (text: string) => void): Promise<void> {
  try {
    const info = (await invoke('get_book_source_export_info', { bookUuid: uuid })) as { default_filename: string };
    const chosen = (await invoke('plugin:dialog|save', { title: t('detail.export.dialog_title'), defaultPath: info.default_filename })) as string | null;
    if (!chosen) return;
    const done = (await invoke('export_book_source_to_file', { bookUuid: uuid, outputPath: chosen })) as { filename: string };
    toast(t('detail.export.done', { name: done.filename }));
  } catch (err) {
    toast(userErrorText(err));
  }
}

export function BookFileActions({ uuid, revision, toast }: { uuid: string; revision: number; toast: (text: string) => void }) {
  const [editing, setEditing] = useState<{ stored: BookMetadata; fields: EditedFields } | null>(null);
  const [localOnly, setLocalOnly] = useState<boolean | null>(null);
  const [error, setError] = useState<string | null>(null);
  useEffect(() => {
    let live = true;
    setEditing(null);
    invoke('local_book_rule', { kind: 'book', value: uuid }).then(
      (state) => live && setLocalOnly(state as boolean | null),
      () => live && setLocalOnly(null),
    );
    return () => {
      live = false;
    };
  }, [uuid, revision]);

  const startEditing = async () => {
    try {
      const stored = await invoke('get_metadata', { bookUuid: uuid });
      setError(null);
      setEditing({
        stored,
        fields: { title: stored.title, author: stored.author ?? '', publisher: stored.publisher ?? '', description: stored.description ?? '' },
      });
    } catch (err) {
      toast(userErrorText(err));
    }
  };
  const save = async () => {
    if (!editing) return;
    // A book keeps a title: the back end keeps the one it has for a blank
    // one, so the form says so rather than closing as if the edit were saved.
    if (!editing.fields.title.trim()) return setError(t('detail.edit.title_needed'));
    try {
      await invoke('update_metadata', { bookUuid: uuid, newMeta: editedMetadata(editing.stored, editing.fields) });
      setEditing(null);
    } catch (err) {
      setError(userErrorText(err));
    }
  };
  const exportSource = () => exportBookSource(uuid, toast);
  const toggleLocalOnly = async (excluded: boolean) => {
    try {
      setLocalOnly((await invoke('local_book_rule', { kind: 'book', value: uuid, excluded })) as boolean | null);
    } catch (err) {
      toast(userErrorText(err));
    }
  };

  const field = (key: keyof EditedFields, multiline = false) => {
    if (!editing) return null;
    const onInput = (e: Event) => setEditing({ ...editing, fields: { ...editing.fields, [key]: (e.target as HTMLInputElement).value } });
    return (
      <label>
        <div class="field-label">{t(`detail.edit.${key}` as never)}</div>
        {multiline ? (
          <textarea class="text-input" style={{ width: '100%' }} value={editing.fields[key]} onInput={onInput} />
        ) : (
          <input class="text-input" style={{ width: '100%' }} value={editing.fields[key]} onInput={onInput} />
        )}
      </label>
    );
  };

  return (
    <div class="metadata-form">
      {editing ? (
        <form
          class="metadata-form"
          onSubmit={(e) => {
            e.preventDefault();
            void save();
          }}
        >
          {field('title')}
          {field('author')}
          {field('publisher')}
          {field('description', true)}
          {error && <div class="error-line">{error}</div>}
          <div class="dialog-actions" style={{ justifyContent: 'flex-start' }}>
            <button type="submit" class="button primary">
              {t('detail.edit.save')}
            </button>
            <button type="button" class="button" onClick={() => setEditing(null)}>
              {t('detail.edit.cancel')}
            </button>
          </div>
        </form>
      ) : (
        <div class="dialog-actions" style={{ justifyContent: 'flex-start' }}>
          <button type="button" class="button" onClick={() => void startEditing()}>
            {t('detail.edit')}
          </button>
          <button type="button" class="button" onClick={() => void exportSource()}>
            {t('detail.export')}
          </button>
        </div>
      )}
      {localOnly !== null && (
        <label>
          <input type="checkbox" checked={localOnly} onChange={(e) => void toggleLocalOnly((e.target as HTMLInputElement).checked)} /> {t('detail.local_only')}
        </label>
      )}
    </div>
  );
}
