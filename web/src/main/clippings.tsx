// Library → "Import Kindle clippings…": the picked file is archived, its
// preview shows each book with the library book it goes to (or none) and
// what is new, and the user's choices are applied.
import { useRef, useState } from 'preact/hooks';
import { useInertBehind } from '../inert_behind';
import { t } from '../i18n';
import { invoke } from '../ipc';
import {
  decisionsFor,
  initialChoices,
  matchedCount,
  type KindleChoices,
  type KindleClippingsApplyResult,
  type KindleClippingsPreview,
} from './clippings_model';
import { Store, useStore } from '../store';
import { userErrorText } from '../i18n/user_errors';

interface ClippingsState {
  preview: KindleClippingsPreview | null;
  choices: KindleChoices;
  busy: boolean;
  error: string | null;
  result: KindleClippingsApplyResult | null;
}

const idle: ClippingsState = { preview: null, choices: {}, busy: false, error: null, result: null };
export const clippingsImport = new Store<ClippingsState>(idle);

export async function pickAndPreviewClippings(toast: (text: string) => void): Promise<void> {
  let picked: string | string[] | null;
  try {
    picked = (await invoke('plugin:dialog|open', {
      multiple: false,
      title: t('clippings.dialog_title'),
      filters: [{ name: t('clippings.filter'), extensions: ['txt'] }],
    })) as string | string[] | null;
  } catch (err) {
    toast(t('clippings.failed', { error: userErrorText(err) }));
    return;
  }
  const path = Array.isArray(picked) ? picked[0] : picked;
  if (!path) return;
  try {
    const archived = (await invoke('archive_kindle_clippings_txt', { sourcePath: path })) as { raw_path: string };
    const preview = (await invoke('preview_kindle_clippings_import', { rawPath: archived.raw_path })) as KindleClippingsPreview;
    if (!preview.books.length) {
      toast(t('clippings.nothing'));
      return;
    }
    clippingsImport.set({ ...idle, preview, choices: initialChoices(preview) });
  } catch (err) {
    toast(t('clippings.failed', { error: userErrorText(err) }));
  }
}

export async function applyClippings(): Promise<void> {
  const { preview, choices } = clippingsImport.get();
  if (!preview) return;
  clippingsImport.set({ busy: true, error: null });
  try {
    const result = (await invoke('apply_kindle_clippings_import', {
      rawPath: preview.raw_path,
      decisions: decisionsFor(preview, choices),
    })) as KindleClippingsApplyResult;
    clippingsImport.set({ busy: false, result });
  } catch (err) {
    clippingsImport.set({ busy: false, error: userErrorText(err) });
  }
}

export function ClippingsDialog() {
  const state = useStore(clippingsImport);
  const [openKey, setOpenKey] = useState<string | null>(null);
  const { preview, choices, result } = state;
  const scrim = useRef<HTMLDivElement>(null);
  useInertBehind(scrim, !!preview);
  if (!preview) return null;
  const close = () => clippingsImport.set(idle);
  const matched = matchedCount(preview, choices);
  return (
    <div class="scrim" ref={scrim} onClick={(e) => e.target === e.currentTarget && !state.busy && close()}>
      <div class="dialog clippings-dialog" role="dialog" aria-modal="true" aria-label={t('clippings.title')}>
        <h2 style={{ margin: 0, fontSize: '16px' }}>{t('clippings.title')}</h2>
        {result ? (
          <p role="status">
            {t('clippings.done', {
              books: result.imported_books,
              highlights: result.imported_excerpts,
              notes: result.created_notes + result.updated_notes,
              skipped: result.skipped_books,
            })}
          </p>
        ) : (
          <>
            <p>
              {t('clippings.summary', {
                items: preview.total_items,
                books: preview.books.length,
                matched,
                unmatched: preview.books.length - matched,
              })}
            </p>
            <ul class="clippings-books">
              {preview.books.map((book) => {
                const choice = choices[book.key] ?? '';
                const known = book.canonical_excerpt_count - book.new_highlight_count - book.new_note_count;
                return (
                  <li class={choice ? 'matched' : 'unmatched'}>
                    <div class="clippings-book-head">
                      <button type="button" class="link-button" aria-expanded={openKey === book.key} onClick={() => setOpenKey(openKey === book.key ? null : book.key)}>
                        {book.title}
                      </button>
                      <span class="card-author">{book.author ?? t('book.unknown_author')}</span>
                    </div>
                    <div class="job-detail">
                      {t('clippings.book_counts', { highlights: book.new_highlight_count, notes: book.new_note_count, known })}
                    </div>
                    <label>
                      <span class="field-label">{t('clippings.target')}</span>{' '}
                      <select
                        class="button"
                        value={choice}
                        onChange={(e) => clippingsImport.set({ choices: { ...choices, [book.key]: (e.target as HTMLSelectElement).value } })}
                      >
                        <option value="">{book.candidates.length ? t('clippings.skip') : t('clippings.no_match')}</option>
                        {book.candidates.map((c) => (
                          <option value={c.book_uuid}>
                            {c.author ? `${c.title} — ${c.author}` : c.title}
                          </option>
                        ))}
                      </select>
                    </label>
                    {openKey === book.key && (
                      <p class="job-detail">
                        {book.match_confidence === 'ambiguous' ? t('clippings.ambiguous') : book.match_confidence === 'none' ? t('clippings.none') : t('clippings.high')}
                      </p>
                    )}
                  </li>
                );
              })}
            </ul>
          </>
        )}
        {state.error && <p class="error-line">{t('clippings.failed', { error: state.error })}</p>}
        <div class="dialog-actions">
          <button type="button" class="button" onClick={close} disabled={state.busy}>
            {result ? t('clippings.close') : t('dialog.cancel')}
          </button>
          {!result && (
            <button type="button" class="button primary" disabled={state.busy || matched === 0} onClick={() => void applyClippings()}>
              {t('clippings.apply', { count: matched })}
            </button>
          )}
        </div>
      </div>
    </div>
  );
}
