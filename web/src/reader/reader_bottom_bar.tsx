// The reader's bottom bar: the chapter shown, a scrubber over the whole
// book in the book's direction, the reading time left in the section and
// the share of the book read.
import { t } from '../i18n';
import type { Relocation } from '../surface/protocol';

// What the bar says of the time left in the section: its minutes from a
// whole minute on, its end where the screen shows it (none left), nothing
// under a minute or when the time is unknown.
export function timeLeftText(minutes: number | null): string | null {
  if (minutes === 0) return t('reader.chapter_end');
  return minutes !== null && minutes >= 1 ? t('reader.time_left', { minutes: Math.round(minutes) }) : null;
}

// `location`: the place shown (null until the book lands); `onFraction`:
// the scrubber was let go at that share of the book; `onLinkBack`: the
// place a link was followed from, to go back to (none when there is none),
// which keeps the bar shown with its Back button.
export function ReaderBottomBar({
  location,
  dir,
  onFraction,
  onLinkBack,
}: {
  location: Relocation | null;
  dir: 'ltr' | 'rtl';
  onFraction: (fraction: number) => void;
  onLinkBack?: (() => void) | null;
}) {
  const chapter = location?.chapter ?? null;
  const fraction = location?.fraction ?? 0;
  const timeLeft = timeLeftText(location?.sectionMinutesLeft ?? null);
  const percent = Math.round(fraction * 100);
  return (
    <footer class={`reader-chrome reader-bottom${onLinkBack ? ' reader-bottom-held' : ''}`}>
      {onLinkBack && (
        <button type="button" class="button reader-link-back" title={t('reader.link_back.title')} onClick={onLinkBack}>
          <span class="icon-back" aria-hidden="true" />
          {t('reader.link_back')}
        </button>
      )}
      <span class="reader-chapter" title={chapter ?? ''}>
        {chapter ?? ''}
      </span>
      <input
        type="range"
        class="reader-scrubber"
        min={0}
        max={1000}
        value={Math.round(fraction * 1000)}
        dir={dir}
        aria-label={t('reader.progress')}
        aria-valuetext={t('reader.percent', { percent })}
        onChange={(e) => onFraction(Number((e.target as HTMLInputElement).value) / 1000)}
      />
      {timeLeft !== null && <span class="reader-time-left">{timeLeft}</span>}
      <span class="reader-percent">{t('reader.percent', { percent })}</span>
    </footer>
  );
}
