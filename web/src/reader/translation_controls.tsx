// The reader's translation controls: the top bar's Translate menu (target
// language, this section, the whole book, back to the original), the
// section's progress with Retry for failed blocks, and the popover that
// answers the selection menu's Translate.
import { kLanguages, t, type Language, type MessageKey } from '../i18n';
import { userErrorText, type ErrorReply } from '../i18n/user_errors';
import type { Anchor } from '../surface/protocol';
import type { SectionTranslationView } from './section_translation';
import { focusOnMount } from './focus_return';

// Why a translation failed, as the reader is told it: the sentence of the
// code the run or the block failed with.
export function failureReason(error: ErrorReply): string {
  return userErrorText(error);
}

// The language the reader last translated into; else the interface's own,
// the language the reader is known to read.
export const kTranslateTargetKey = 'brindlequay:translate-target';
export function storedTranslateTarget(storage: () => Pick<Storage, 'getItem'>, interfaceLanguage: Language): string {
  try {
    const stored = storage().getItem(kTranslateTargetKey);
    if (stored) return stored;
  } catch {
    // No storage: the default.
  }
  return interfaceLanguage;
}

export interface TranslateMenuProps {
  target: string;
  active: boolean;
  // The whole book's job: none asked yet, asked, or its error.
  bookJob: { state: 'idle' | 'asking' | 'queued' | 'failed'; error: string | null };
  onTarget: (locale: string) => void;
  onSection: () => void;
  onBook: () => void;
  onOriginal: () => void;
  onClose: () => void;
}

export function TranslateMenu(p: TranslateMenuProps) {
  return (
    <div class="reader-translate-menu" role="dialog" aria-label={t('reader.translate.title')}>
      <label class="reader-translate-row">
        <span>{t('reader.translate.target')}</span>
        <select id="reader-translate-target" value={p.target} onChange={(e) => p.onTarget((e.target as HTMLSelectElement).value)}>
          {kLanguages.map((l) => (
            <option value={l}>{t(`settings.language.${l}` as MessageKey)}</option>
          ))}
        </select>
      </label>
      <div class="reader-translate-actions">
        <button type="button" class="button primary" id="reader-translate-section" onClick={p.onSection}>
          {t('reader.translate.section')}
        </button>
        <button type="button" class="button" id="reader-translate-book" disabled={p.bookJob.state === 'asking'} onClick={p.onBook}>
          {t('reader.translate.book')}
        </button>
        {p.active && (
          <button type="button" class="button" onClick={p.onOriginal}>
            {t('reader.translate.original')}
          </button>
        )}
      </div>
      {p.bookJob.state === 'queued' && <p class="reader-translate-note">{t('reader.translate.book_queued')}</p>}
      {p.bookJob.state === 'failed' && <p class="reader-translate-error">{p.bookJob.error}</p>}
      <div class="dialog-actions">
        <button type="button" class="button" onClick={p.onClose}>
          {t('reader.concept.close')}
        </button>
      </div>
    </div>
  );
}

// "n / total" while the section translates; the failed count and Retry
// when blocks failed.
export function TranslationStatus({ view, failed, onRetry }: { view: SectionTranslationView; failed: number; onRetry: () => void }) {
  if (view.phase === 'idle') return null;
  return (
    <span class="reader-translate-status" role="status" aria-live="polite">
      {view.phase === 'running' && <span class="reader-translate-progress">{t('reader.translate.progress', { completed: view.completed, total: view.total })}</span>}
      {failed > 0 && (
        <>
          <span class="reader-translate-error" title={view.error ? failureReason(view.error) : ''}>
            {t('reader.translate.failed_count', { count: failed })}
          </span>
          <button type="button" class="button" id="reader-translate-retry" disabled={view.phase === 'running'} onClick={onRetry}>
            {t('reader.translate.retry')}
          </button>
        </>
      )}
    </span>
  );
}

export interface BlockTranslationView {
  phase: 'loading' | 'done' | 'failed';
  text: string;
  error: string | null;
}

export function TranslatePopover({ anchor, view, onRetry, onClose }: { anchor: Anchor; view: BlockTranslationView; onRetry: () => void; onClose: () => void }) {
  const below = anchor.bottom < innerHeight - 240;
  const style = {
    left: `${Math.max(180, Math.min(innerWidth - 180, anchor.x))}px`,
    top: below ? `${anchor.bottom + 8}px` : `${anchor.top - 8}px`,
    transform: `translate(-50%, ${below ? '0' : '-100%'})`,
  };
  return (
    <div class="reader-concept-popover reader-translate-popover" role="dialog" aria-label={t('reader.translate.title')} style={style}>
      <div class="reader-concept-text" aria-live="polite">
        {view.phase === 'loading' ? t('reader.translate.pending') : view.text}
      </div>
      {view.error !== null && <p class="reader-concept-error">{view.error}</p>}
      <div class="dialog-actions">
        {view.phase === 'failed' && (
          <button type="button" class="button" onClick={onRetry}>
            {t('reader.translate.retry')}
          </button>
        )}
        <button type="button" class="button" onClick={onClose} ref={focusOnMount}>
          {t('reader.concept.close')}
        </button>
      </div>
    </div>
  );
}
