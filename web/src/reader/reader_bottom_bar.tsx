// The reader's bottom bar: the chapter shown, a scrubber over the whole
// book in the book's direction, the reading time left in the section and
// the share of the book read.
import { t } from '../i18n';
import type { Relocation } from '../surface/protocol';

// `location`: the place shown (null until the book lands); `onFraction`:
// the scrubber was let go at that share of the book.
export function ReaderBottomBar({ location, dir, onFraction }: { location: Relocation | null; dir: 'ltr' | 'rtl'; onFraction: (fraction: number) => void }) {
  const chapter = location?.chapter ?? null;
  const fraction = location?.fraction ?? 0;
  const minutesLeft = location?.sectionMinutesLeft ?? null;
  const percent = Math.round(fraction * 100);
  return (
    <footer class="reader-chrome reader-bottom">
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
      {minutesLeft !== null && minutesLeft >= 1 && <span class="reader-time-left">{t('reader.time_left', { minutes: Math.round(minutesLeft) })}</span>}
      <span class="reader-percent">{t('reader.percent', { percent })}</span>
    </footer>
  );
}
