// The dialog of an AI organisation: the request, the progress of the run,
// the proposed changes as a diff with a tick each (deletions apart, in red,
// not ticked), and Apply with its counts.
import { useEffect, useRef } from 'preact/hooks';
import { useInertBehind } from '../inert_behind';
import { t, type MessageKey } from '../i18n';
import { useStore } from '../store';
import { organiseDiff, promptLength, type DiffGroup, type DiffItem, type DiffLine } from './organise_diff';
import { promptFits, type OrganiseController } from './organise_controller';
import { kMaxPromptChars, type LibraryOrganizeProgress } from './organise_records';

function value(text: string | null): string {
  return text === null || text === '' ? t('library.organize.no_value') : text;
}

function Line({ line }: { line: DiffLine }) {
  return (
    <div class="organise-line">
      <span class="organise-field">{t(`library.organize.field.${line.field}` as MessageKey)}</span>
      <span class={`organise-before${line.before === null ? ' none' : ''}`}>{value(line.before)}</span>
      <span class="organise-arrow" aria-label={t('library.organize.becomes')}>
        →
      </span>
      <span class={`organise-after${line.after === null ? ' none' : ''}`}>{value(line.after)}</span>
    </div>
  );
}

function Item({ o, item, ticked }: { o: OrganiseController; item: DiffItem; ticked: boolean }) {
  const id = `organise-change-${item.index}`;
  return (
    <li class={`organise-item${item.deletion ? ' deletion' : ''}`} data-kind={item.kind}>
      <input type="checkbox" id={id} checked={ticked} onChange={(e) => o.toggle(item.index, (e.target as HTMLInputElement).checked)} />
      <label for={id}>
        <span class="organise-subject">{item.subject}</span>
        {item.bookCount !== null && <span class="organise-count">{t('library.organize.book_count', { count: item.bookCount })}</span>}
        {item.lines.map((line) => (item.deletion ? <div class="organise-line">{t('library.organize.removed_value', { field: t(`library.organize.field.${line.field}` as MessageKey), value: value(line.before) })}</div> : <Line line={line} />))}
      </label>
    </li>
  );
}

function Group({ o, group, ticked }: { o: OrganiseController; group: DiffGroup; ticked: boolean[] }) {
  return (
    <section class="organise-group" data-kind={group.kind}>
      <h3>{t(`library.organize.kind.${group.kind}` as MessageKey)}</h3>
      <ul>
        {group.items.map((item) => (
          <Item o={o} item={item} ticked={ticked[item.index] === true} />
        ))}
      </ul>
    </section>
  );
}

function progressText(event: LibraryOrganizeProgress): string {
  const text = t(event.message_key as MessageKey, { attempt: event.attempt ?? '' });
  const extra = event.detail ?? event.tool_name;
  return extra ? `${text} — ${extra}` : text;
}

// The steps of the run as they come; once the preview is there they fold
// under the last one, to leave the room to the diff.
function Progress({ events, running, folded }: { events: LibraryOrganizeProgress[]; running: boolean; folded: boolean }) {
  if (!events.length && !running) return null;
  const list = (
    <ol class="organise-progress" aria-live="polite" aria-label={t('library.organize.progress_label')}>
      {events.map((e) => (
        <li data-status={e.status} data-key={e.message_key}>
          {progressText(e)}
        </li>
      ))}
      {running && !events.length && <li data-status="running">{t('library.organize.progress.analyzing')}</li>}
    </ol>
  );
  if (!folded || !events.length) return list;
  return (
    <details class="organise-progress-fold">
      <summary>{t('library.organize.progress_summary', { step: progressText(events[events.length - 1]), count: events.length })}</summary>
      {list}
    </details>
  );
}

export function OrganiseDialog({ o }: { o: OrganiseController }) {
  const s = useStore(o.ui);
  const field = useRef<HTMLTextAreaElement>(null);
  // The last request comes back selected: what is typed replaces it, and
  // Run again still runs it as it was.
  useEffect(() => {
    if (!s.open) return;
    field.current?.focus();
    field.current?.select();
  }, [s.open]);
  const scrim = useRef<HTMLDivElement>(null);
  useInertBehind(scrim, s.open);
  if (!s.open) return null;
  const length = promptLength(s.prompt);
  const tooLong = length > kMaxPromptChars;
  const diff = s.preview ? organiseDiff(s.preview.changes) : null;
  const tickedCount = s.ticked.filter(Boolean).length;
  const busy = s.running || s.applying;
  return (
    // A click beside the dialog does not close it: that would drop a run or
    // a preview the user has been ticking.
    <div class="scrim" ref={scrim}>
      <div
        class="dialog organise-dialog"
        role="dialog"
        aria-modal="true"
        aria-labelledby="organise-title"
        id="organise-dialog"
        onKeyDown={(e) => {
          if (e.key === 'Escape' && !s.applying) {
            e.stopPropagation();
            o.close();
          }
        }}
      >
        <h2 id="organise-title">{t('library.organize.title')}</h2>
        <label class="organise-request" for="organise-prompt">
          <span class="field-label">{t('library.organize.request_label')}</span>
          <textarea
            id="organise-prompt"
            class="text-input"
            ref={field}
            rows={3}
            value={s.prompt}
            disabled={busy}
            placeholder={t('library.organize.request_placeholder')}
            onInput={(e) => o.setPrompt((e.target as HTMLTextAreaElement).value)}
          />
        </label>
        <div class="organise-run-row">
          <span class={`organise-counter${tooLong ? ' error-line' : ''}`} id="organise-counter">
            {tooLong ? t('library.organize.request_too_long', { max: kMaxPromptChars }) : t('library.organize.request_count', { count: length, max: kMaxPromptChars })}
          </span>
          <button type="button" class={`button${s.preview ? '' : ' primary'}`} id="organise-run-btn" disabled={busy || !promptFits(s.prompt)} onClick={() => void o.run()}>
            {s.preview || s.error ? t('library.organize.run_again') : t('library.organize.run')}
          </button>
        </div>
        <Progress events={s.progress} running={s.running} folded={s.preview !== null} />
        {s.error && (
          <p class="error-line" role="alert" id="organise-error">
            {t('library.organize.preview_failed', { error: s.error })}
          </p>
        )}
        {diff && (
          <div class="organise-diff" id="organise-diff">
            {!diff.groups.length && !diff.deletions.length && <p class="settings-hint">{t('library.organize.empty')}</p>}
            {diff.groups.map((group) => (
              <Group o={o} group={group} ticked={s.ticked} />
            ))}
            {diff.deletions.length > 0 && (
              <div class="organise-deletions" id="organise-deletions">
                <p class="organise-deletions-hint">{t('library.organize.deletions_hint')}</p>
                {diff.deletions.map((group) => (
                  <Group o={o} group={group} ticked={s.ticked} />
                ))}
              </div>
            )}
          </div>
        )}
        {s.result && (
          <p class="settings-hint" role="status" id="organise-result">
            {t('library.organize.result', { applied: s.result.applied_count, skipped: s.result.skipped_count, failed: s.result.failed_count })}
          </p>
        )}
        {s.applyError && (
          <div class="organise-stale" role="alert" id="organise-apply-error">
            <p class="error-line">{s.applyError}</p>
            <p class="settings-hint">
              {t('library.organize.run_again_hint')}{' '}
              <button type="button" class="link-button" id="organise-rerun-btn" disabled={busy} onClick={() => void o.run()}>
                {t('library.organize.run_again')}
              </button>
            </p>
          </div>
        )}
        <div class="dialog-actions">
          <button type="button" class="button" id="organise-close-btn" disabled={s.applying} onClick={() => o.close()}>
            {t('library.organize.close')}
          </button>
          {diff && (
            <button type="button" class="button primary" id="organise-apply-btn" disabled={busy || tickedCount === 0} onClick={() => void o.apply()}>
              {s.applying ? t('library.organize.applying') : t('library.organize.apply', { count: tickedCount })}
            </button>
          )}
        </div>
      </div>
    </div>
  );
}
