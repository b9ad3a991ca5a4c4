// The view logic of the reading home: which book leads, the figures of the
// statistics cards, and the reading timeline grouped by local day.
import { t } from '../i18n';
import type { BookRow, GoalProgress } from '../ipc';
import { localDateText } from '../local_date';

// Seconds as the whole minutes every figure of the reading home shows, so
// that "Today" and the daily goal never disagree by a rounding.
export function wholeMinutes(seconds: number): number {
  return Math.round(Math.max(0, seconds) / 60);
}

// A time as the reading home writes it. Under half a minute of reading is
// "< 1 min", not "0 min": a day with a few seconds' reading counts for the
// streak, and a goal a few seconds short is not reached.
export function formatDuration(seconds: number): string {
  const minutes = wholeMinutes(seconds);
  if (minutes === 0 && seconds > 0) return t('unit.under_minute');
  if (minutes < 60) return t('unit.minutes', { count: minutes });
  return t('unit.hours', { count: Math.floor(minutes / 60), minutes: minutes % 60 });
}

// The daily goal's figure: today's minutes of the target's minutes, counted
// as "Today" counts them.
export function dailyGoalValue(daily: Pick<GoalProgress, 'current' | 'target'>): string {
  return t('reading.goal_daily_value', { current: wholeMinutes(daily.current), target: wholeMinutes(daily.target) });
}

// The book in progress: the most recently read book not finished yet, else
// the most recently read one. The rest keep their order.
export function splitRecent(books: BookRow[]): { lead: BookRow | null; rest: BookRow[] } {
  if (books.length === 0) return { lead: null, rest: [] };
  const index = Math.max(
    0,
    books.findIndex((b) => b.stats?.finished_at == null),
  );
  return { lead: books[index], rest: books.filter((_, i) => i !== index) };
}

// The moment a timeline entry stands at: its finish, else its last reading.
export function activityTime(book: BookRow): number | null {
  return book.stats?.finished_at ?? book.stats?.last_read_at ?? null;
}

export interface TimelineDay {
  key: string;
  label: string;
  books: BookRow[];
}

// Consecutive entries of one local day form a group, in the order given
// (the back end's order: latest first).
export function groupTimeline(books: BookRow[], locale: string, now: Date = new Date()): TimelineDay[] {
  const today = localDateText(now);
  const yesterday = localDateText(new Date(now.getFullYear(), now.getMonth(), now.getDate() - 1));
  const format = new Intl.DateTimeFormat(locale, { dateStyle: 'medium' });
  const days: TimelineDay[] = [];
  for (const book of books) {
    const at = activityTime(book);
    if (at === null) continue;
    const date = new Date(at * 1000);
    const key = localDateText(date);
    let day = days[days.length - 1];
    if (!day || day.key !== key) {
      const label = key === today ? t('reading.today') : key === yesterday ? t('reading.yesterday') : format.format(date);
      day = { key, label, books: [] };
      days.push(day);
    }
    day.books.push(book);
  }
  return days;
}

export function formatTime(seconds: number, locale: string): string {
  return new Intl.DateTimeFormat(locale, { timeStyle: 'short' }).format(new Date(seconds * 1000));
}

// Percent of a goal reached, 0..100.
export function goalPercent(goal: GoalProgress): number {
  if (!goal.enabled || !Number.isFinite(goal.progress)) return 0;
  return Math.round(Math.min(1, Math.max(0, goal.progress)) * 100);
}
