// The detail sheet's finished mark and review of a book: marking it
// finished today or on a chosen day, taking the mark back, and a grade
// with a comment that are saved (or cleared) by their own buttons. No
// button is disabled or swapped while a change is stored, so that the
// keyboard's focus stays where it was.
import { useEffect, useRef, useState } from 'preact/hooks';
import { language, t } from '../i18n';
import type { BookStats } from '../ipc';
import { changeBookState, finishedDateText, kBookRatings, type BookRating, type BookStateChange } from './book_user_state';
import { localDateText } from '../local_date';

export function BookUserState({ uuid, stats, onStats }: { uuid: string; stats: BookStats | null | undefined; onStats: (stats: BookStats) => void }) {
  const finishedAt = stats?.finished_at ?? null;
  const storedRating = stats?.user_rating ?? null;
  const storedComment = stats?.user_comment ?? '';
  const today = localDateText(new Date());
  const [date, setDate] = useState(today);
  const [rating, setRating] = useState<BookRating | null>(storedRating);
  const [comment, setComment] = useState(storedComment);
  // A refusal, shown under the part it concerns.
  const [error, setError] = useState<{ part: 'finished' | 'review'; text: string } | null>(null);
  const [busy, setBusy] = useState(false);
  // What is stored replaces the drafts whenever it changes (a save here, or
  // the book finished by reading it to its end).
  useEffect(() => setDate(finishedAt !== null ? finishedDateText(finishedAt) : localDateText(new Date())), [uuid, finishedAt]);
  useEffect(() => {
    setRating(storedRating);
    setComment(storedComment);
  }, [uuid, storedRating, storedComment]);
  useEffect(() => setError(null), [uuid]);

  const apply = async (change: BookStateChange) => {
    if (busy) return;
    setBusy(true);
    try {
      const outcome = await changeBookState(uuid, change, localDateText(new Date()));
      if ('error' in outcome) return setError({ part: change.kind === 'finish' || change.kind === 'unfinish' ? 'finished' : 'review', text: outcome.error });
      setError(null);
      onStats(outcome.stats);
    } finally {
      setBusy(false);
    }
  };
  const finishedLabel = finishedAt !== null ? t('detail.finished.on', { date: new Intl.DateTimeFormat(language(), { dateStyle: 'long' }).format(new Date(finishedAt * 1000)) }) : t('detail.finished.not');
  const dateId = `finished-date-${uuid}`;
  return (
    <div class="metadata-form book-user-state">
      <div role="group" aria-labelledby={`finished-title-${uuid}`}>
        <div class="field-label" id={`finished-title-${uuid}`}>
          {t('detail.finished')}
        </div>
        <p style={{ margin: '0 0 8px' }} aria-live="polite">
          {finishedLabel}
        </p>
        {/* The page's own refusals replace the engine's untranslated ones. */}
        <form
          class="dialog-actions"
          noValidate
          style={{ justifyContent: 'flex-start', flexWrap: 'wrap', alignItems: 'center' }}
          onSubmit={(e) => {
            e.preventDefault();
            void apply({ kind: 'finish', date });
          }}
        >
          {/* One button that changes its action, so that the focus stays on it. */}
          <button type="button" class="button" onClick={() => void apply(finishedAt === null ? { kind: 'finish', date: null } : { kind: 'unfinish' })}>
            {finishedAt === null ? t('detail.finished.today') : t('detail.finished.unmark')}
          </button>
          <label for={dateId}>{t('detail.finished.date')}</label>
          <input id={dateId} class="text-input" type="date" max={today} placeholder="YYYY-MM-DD" value={date} onInput={(e) => setDate((e.target as HTMLInputElement).value)} />
          <button type="submit" class="button">
            {finishedAt === null ? t('detail.finished.set_date') : t('detail.finished.change_date')}
          </button>
        </form>
        {error?.part === 'finished' && <ErrorLine text={error.text} />}
      </div>
      <form
        class="metadata-form"
        onSubmit={(e) => {
          e.preventDefault();
          void apply({ kind: 'review', rating, comment });
        }}
      >
        <fieldset class="review-grades">
          <legend class="field-label">{t('detail.review')}</legend>
          {kBookRatings.map((grade) => (
            <label>
              <input type="radio" name={`rating-${uuid}`} value={grade} checked={rating === grade} onChange={() => setRating(grade)} /> {t(`detail.review.${grade}`)}
            </label>
          ))}
        </fieldset>
        <label>
          <div class="field-label">{t('detail.review.comment')}</div>
          <textarea class="text-input" style={{ width: '100%' }} value={comment} onInput={(e) => setComment((e.target as HTMLTextAreaElement).value)} />
        </label>
        <div class="dialog-actions" style={{ justifyContent: 'flex-start' }}>
          <button type="submit" class="button primary">
            {t('detail.review.save')}
          </button>
          <button type="button" class="button" onClick={() => void apply({ kind: 'clear-review' })}>
            {t('detail.review.clear')}
          </button>
        </div>
      </form>
      {error?.part === 'review' && <ErrorLine text={error.text} />}
    </div>
  );
}

// Scrolled into the sheet's view: the review's refusal comes under its
// buttons, at the sheet's foot.
function ErrorLine({ text }: { text: string }) {
  const ref = useRef<HTMLDivElement>(null);
  useEffect(() => ref.current?.scrollIntoView?.({ block: 'nearest' }), [text]);
  return (
    <div class="error-line" role="alert" ref={ref}>
      {text}
    </div>
  );
}
