// The reading home: the book in progress, today's reading against the goals,
// the books read recently, an unfinished book to pick up, and the reading
// timeline paged from the back end.
import { useEffect, useLayoutEffect, useRef, useState } from 'preact/hooks';
import { language, t } from '../i18n';
import { invoke, type BookRow, type HomeStats } from '../ipc';
import { labelDirection } from '../label_direction';
import { progressPercent } from '../library/library_source';
import { authorName } from './author_name';
import { Cover } from './cover';
import { FirstAnswers } from './first_answers';
import type { LibraryController } from './library_controller';
import { dailyGoalValue, formatDuration, formatTime, goalPercent, groupTimeline, splitRecent } from './reading_home_model';
import { OtherDevicesReading } from './other_devices_reading';
import { profileReadiness, profileStateLine, type ProfileAuditOverview } from './profile_state';
import { useStore } from '../store';
import { userErrorText } from '../i18n/user_errors';

// What the home reads from the back end, by the name its first answer is
// asked for under.
const homeLoads = {
  recent: () => invoke('get_recently_read_books', { limit: 12 }).then((rows) => (Array.isArray(rows) ? rows : [])),
  stats: () => invoke('get_home_reading_stats'),
  suggestion: () => invoke('get_random_unfinished_book'),
  profile: () => invoke('get_user_profile_audit_overview') as Promise<ProfileAuditOverview>,
};
type HomeKey = keyof typeof homeLoads;
type HomeValue<K extends HomeKey> = Awaited<ReturnType<(typeof homeLoads)[K]>>;

const firstAnswers = new FirstAnswers();

// Asks for what the home shows above its timeline as the page starts, so
// that the opening view is drawn whole, its books included, in one frame;
// resolves once those answers have come.
export function askReadingHomeFirst(): Promise<void> {
  for (const [key, load] of Object.entries(homeLoads)) firstAnswers.ask<unknown>(key, load);
  return firstAnswers.settled();
}

// Re-reads whenever the home's revision moves (reading, finishing, hiding).
// The first read is the answer asked for as the page started, when there is
// one: already there at the first render, or taken as soon as it comes. The
// third value is why the last read failed, null once a read has answered.
function useHomeData<K extends HomeKey>(
  key: K,
  revision: number,
): [HomeValue<K> | null, (value: HomeValue<K> | null) => void, unknown] {
  const [first] = useState(() => firstAnswers.take<HomeValue<K>>(key));
  const [value, setValue] = useState<HomeValue<K> | null>(() => first?.value ?? null);
  const [failure, setFailure] = useState<unknown>(null);
  const initial = useRef(revision);
  // Before the paint, so that an answer that comes meanwhile is not held
  // until after the next frame.
  useLayoutEffect(() => {
    let live = true;
    const answer = first && revision === initial.current ? first.promise : homeLoads[key]();
    answer.then(
      (v) => {
        if (!live) return;
        setValue(v as HomeValue<K>);
        setFailure(null);
      },
      (err: unknown) => {
        if (!live) return;
        setValue(null);
        setFailure(err ?? 'unexpected');
      },
    );
    return () => {
      live = false;
    };
  }, [revision]);
  return [value, setValue, failure];
}

function ProgressBar({ percent, label }: { percent: number; label: string }) {
  return (
    <div class="progress-bar" role="progressbar" aria-label={label} aria-valuemin={0} aria-valuemax={100} aria-valuenow={percent}>
      <div style={{ width: `${percent}%` }} />
    </div>
  );
}

function InProgress({ c, book }: { c: LibraryController; book: BookRow }) {
  const percent = progressPercent(book) ?? 0;
  const open = () => void c.openBook(book.uuid);
  return (
    <section class="home-hero" aria-label={t('reading.in_progress')}>
      <div class="home-hero-cover">
        <Cover book={book} onClick={() => c.ui.set({ detailUuid: book.uuid })} onOpen={open} />
      </div>
      <div class="home-hero-body">
        <div class="field-label">{t('reading.in_progress')}</div>
        <h2 class="home-hero-title" dir={labelDirection(book.title_direction)}>
          {book.title}
        </h2>
        {book.author && (
          <div class="home-hero-author" dir={labelDirection(book.author_direction)}>
            {authorName(book.author)}
          </div>
        )}
        {book.stats?.last_chapter_label && (
          <div class="home-hero-chapter" dir="auto">
            {book.stats.last_chapter_label}
          </div>
        )}
        <div class="home-hero-progress">
          <ProgressBar percent={percent} label={t('book.progress', { percent })} />
          <span>{t('book.progress', { percent })}</span>
        </div>
        <div>
          <button type="button" class="button primary" onClick={open}>
            {t('reading.continue')}
          </button>
        </div>
      </div>
    </section>
  );
}

function StatCard({ title, value, detail, percent }: { title: string; value: string; detail?: string; percent?: number }) {
  return (
    <div class="stat-card">
      <div class="field-label">{title}</div>
      <div class="stat-value">{value}</div>
      {percent !== undefined && <ProgressBar percent={percent} label={title} />}
      {detail && <div class="stat-detail">{detail}</div>}
    </div>
  );
}

function Figures({ stats }: { stats: HomeStats }) {
  const { daily, yearly } = stats.goal;
  return (
    <section class="home-stats" aria-label={t('reading.figures')}>
      <StatCard title={t('reading.today')} value={formatDuration(daily.current)} />
      <StatCard title={t('reading.streak')} value={t('reading.streak_days', { count: stats.streak.current_streak_days })} />
      <StatCard
        title={t('reading.goal_daily')}
        value={daily.enabled ? dailyGoalValue(daily) : t('reading.goal_off')}
        percent={daily.enabled ? goalPercent(daily) : undefined}
        detail={daily.enabled ? (daily.completed ? t('reading.goal_done') : t('reading.goal_left', { left: formatDuration(daily.remaining) })) : undefined}
      />
      <StatCard
        title={t('reading.goal_yearly', { year: stats.goal.year })}
        value={yearly.enabled ? t('reading.goal_yearly_value', { current: yearly.current, target: yearly.target }) : String(yearly.current)}
        percent={yearly.enabled ? goalPercent(yearly) : undefined}
      />
    </section>
  );
}

// How long a refresh is watched for the analysis it started, and how often.
const kRefreshWatchMs = 90_000;
const kRefreshPollMs = 3_000;

// The reading profile: its readiness, the AI profile's state beside Refresh.
function ReadingProfile({ c, revision }: { c: LibraryController; revision: number }) {
  const [audit, setAudit] = useHomeData('profile', revision);
  const [refreshing, setRefreshing] = useState(false);
  const load = () =>
    homeLoads.profile().then(
      (a) => {
        setAudit(a);
        return a;
      },
      () => null,
    );
  // A refresh queues an analysis; the line follows it until its attempt
  // shows in the audit.
  useEffect(() => {
    if (!refreshing) return;
    const before = audit?.ai_state.last_attempt_at ?? null;
    const started = Date.now();
    const timer = setInterval(() => {
      void load().then((a) => {
        if ((a && a.ai_state.last_attempt_at !== before) || Date.now() - started > kRefreshWatchMs) setRefreshing(false);
      });
    }, kRefreshPollMs);
    return () => clearInterval(timer);
  }, [refreshing]);
  if (!audit) return null;
  const line = profileStateLine(audit.ai_state, language());
  const refresh = async () => {
    try {
      const next = (await invoke('refresh_user_profile_audit')) as ProfileAuditOverview;
      setRefreshing(true);
      setAudit(next);
    } catch (err) {
      c.toast(userErrorText(err));
    }
  };
  return (
    <section class="home-profile" id="home-profile" aria-labelledby="home-profile-title">
      <h2 id="home-profile-title" class="home-section-title">
        {t('reading.profile.title')}
      </h2>
      <div class="home-profile-row">
        <span class="home-profile-index">{profileReadiness(audit)}</span>
        <span class={`home-profile-ai home-profile-${line.tone}`} id="home-profile-ai" aria-live="polite">
          {refreshing ? t('reading.profile.refreshing') : line.text}
        </span>
        {/* Unavailable, not disabled, while it refreshes: a button disabled under the focus loses it. */}
        <button type="button" class="button" id="home-profile-refresh" aria-disabled={refreshing ? 'true' : undefined} onClick={() => !refreshing && void refresh()}>
          {t('reading.profile.refresh')}
        </button>
      </div>
      {line.error && !refreshing && (
        <div class="home-profile-error" role="alert">
          {line.error}
        </div>
      )}
    </section>
  );
}

function Timeline({ c, revision }: { c: LibraryController; revision: number }) {
  const [items, setItems] = useState<BookRow[]>([]);
  const [cursor, setCursor] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const section = useRef<HTMLElement>(null);
  // Where the entries "More" loaded start: the focus goes there when the
  // button goes with the last page, rather than nowhere.
  const firstLoaded = useRef<number | null>(null);
  const load = async (from: string | null, replace: boolean) => {
    setBusy(true);
    try {
      const page = await invoke('get_reading_timeline_page', { cursor: from });
      setItems((old) => (replace ? page.items : [...old, ...page.items]));
      setCursor(page.has_more ? page.next_cursor : null);
    } catch (err) {
      c.toast(userErrorText(err));
    } finally {
      setBusy(false);
    }
  };
  useEffect(() => {
    void load(null, true);
  }, [revision]);
  useEffect(() => {
    if (busy || firstLoaded.current === null) return;
    const at = firstLoaded.current;
    firstLoaded.current = null;
    if (document.activeElement && document.activeElement !== document.body) return;
    section.current?.querySelectorAll<HTMLElement>('.timeline-entry')[at]?.focus();
  });
  if (items.length === 0) return null;
  const locale = language();
  return (
    <section class="home-timeline" aria-labelledby="home-timeline-title" ref={section}>
      <h2 id="home-timeline-title" class="home-section-title">
        {t('reading.timeline')}
      </h2>
      {groupTimeline(items, locale).map((day) => (
        <div class="timeline-day" key={day.key}>
          <div class="timeline-day-label">{day.label}</div>
          <ul class="timeline-list">
            {day.books.map((book) => {
              const finished = book.stats?.finished_at != null;
              const percent = progressPercent(book);
              const at = finished ? book.stats!.finished_at! : book.stats!.last_read_at!;
              return (
                <li key={book.uuid}>
                  <button type="button" class="timeline-entry" onClick={() => void c.openBook(book.uuid)}>
                    <span class="timeline-time">{formatTime(at, locale)}</span>
                    <span class="timeline-title" dir={labelDirection(book.title_direction)}>
                      {book.title}
                    </span>
                    <span class="timeline-state">{finished ? t('reading.timeline_finished') : percent !== null ? t('book.progress', { percent }) : t('reading.timeline_read')}</span>
                  </button>
                </li>
              );
            })}
          </ul>
        </div>
      ))}
      {cursor && (
        // Unavailable, not disabled, while a page loads: a button disabled under the focus loses it.
        <button
          type="button"
          class="button"
          aria-disabled={busy ? 'true' : undefined}
          onClick={() => {
            if (busy) return;
            firstLoaded.current = items.length;
            void load(cursor, false);
          }}
        >
          {t('reading.timeline_more')}
        </button>
      )}
    </section>
  );
}

// The suggestion is any book not finished, never-opened ones included; one
// the user has not started is offered as such, not as one left unfinished.
export function suggestionTitleKey(book: BookRow): 'reading.suggestion' | 'reading.suggestion_new' {
  return book.stats?.last_read_at == null ? 'reading.suggestion_new' : 'reading.suggestion';
}

export function ReadingHome({ c, openLibrary }: { c: LibraryController; openLibrary: () => void }) {
  const { homeRevision } = useStore(c.ui);
  const [recent, , recentFailure] = useHomeData('recent', homeRevision);
  const [stats] = useHomeData('stats', homeRevision);
  const [suggestion] = useHomeData('suggestion', homeRevision);
  const remove = async (book: BookRow) => {
    c.ui.set({ menu: null });
    try {
      await invoke('remove_book_from_recent_reading', { bookUuid: book.uuid });
    } catch (err) {
      c.toast(userErrorText(err));
    }
  };
  const { lead, rest } = splitRecent(recent ?? []);
  const other = suggestion && suggestion.uuid !== lead?.uuid ? suggestion : null;
  return (
    <>
      <h1 id="reading-home-title">{t('reading.title')}</h1>
      {recentFailure != null && (
        // The library itself could not be read (a full disk at start, say):
        // said here as the library page says it, with the same way to retry.
        <div class="status-line error-line" role="status">
          {t('library.load_failed', { error: userErrorText(recentFailure) })}{' '}
          <button type="button" class="link-button" onClick={() => c.retryLibrary()}>
            {t('library.retry')}
          </button>
        </div>
      )}
      {recent && recent.length === 0 && (
        <div class="empty-state">
          <span class="icon-reading-home" style={{ width: '48px', height: '48px' }} />
          <div>{t('reading.empty')}</div>
          <button type="button" class="button" onClick={openLibrary}>
            {t('reading.open_library')}
          </button>
        </div>
      )}
      {lead && <InProgress c={c} book={lead} />}
      {stats && <Figures stats={stats} />}
      <OtherDevicesReading c={c} revision={homeRevision} />
      <ReadingProfile c={c} revision={homeRevision} />
      {rest.length > 0 && (
        <section aria-labelledby="home-recent-title">
          <h2 id="home-recent-title" class="home-section-title">
            {t('reading.recent')}
          </h2>
          <div class="recent-row">
            {rest.map((book) => (
              <div
                class="book-card"
                key={book.uuid}
                data-book-uuid={book.uuid}
                onContextMenu={(e) => {
                  e.preventDefault();
                  c.ui.set({
                    menu: {
                      x: e.clientX,
                      y: e.clientY,
                      items: [
                        { label: t('book.details'), run: () => c.ui.set({ menu: null, detailUuid: book.uuid }) },
                        { label: t('reading.remove_recent'), run: () => void remove(book) },
                      ],
                    },
                  });
                }}
              >
                <Cover book={book} onClick={() => c.ui.set({ detailUuid: book.uuid })} onOpen={() => void c.openBook(book.uuid)} />
                <div class="card-text">
                  <div class="card-title card-text-main" dir={labelDirection(book.title_direction)}>
                    {book.title}
                  </div>
                  <button type="button" class="icon-button card-menu-btn" title={t('reading.remove_recent')} aria-label={t('reading.remove_recent_book', { title: book.title })} onClick={() => void remove(book)}>
                    <span class="icon-close" />
                  </button>
                </div>
              </div>
            ))}
          </div>
        </section>
      )}
      {other && (
        <section class="home-suggestion" aria-labelledby="home-suggestion-title">
          <h2 id="home-suggestion-title" class="home-section-title">
            {t(suggestionTitleKey(other))}
          </h2>
          <button type="button" class="suggestion-entry" onClick={() => void c.openBook(other.uuid)}>
            <span class="suggestion-title">{other.title}</span>
            {other.author && <span class="suggestion-author">{authorName(other.author)}</span>}
          </button>
        </section>
      )}
      <Timeline c={c} revision={homeRevision} />
    </>
  );
}
