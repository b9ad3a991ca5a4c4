// Book covers: a coloured placeholder with the title until covers are served.
import { useRef } from 'preact/hooks';
import type { BookRow } from '../ipc';
import { progressPercent } from '../library/library_source';
import { t } from '../i18n';

const kHues = [12, 28, 145, 170, 200, 215, 250, 285, 320, 340];

export function coverColor(seed: string): string {
  let h = 0;
  for (let i = 0; i < seed.length; i++) h = (h * 31 + seed.charCodeAt(i)) | 0;
  const hue = kHues[Math.abs(h) % kHues.length];
  return `linear-gradient(160deg, hsl(${hue} 42% 46%), hsl(${hue} 48% 30%))`;
}

// The format of a book is the extension of its stored file.
export function bookFormat(path: string | null | undefined): string {
  const name = (path ?? '').slice((path ?? '').lastIndexOf('/') + 1);
  const dot = name.lastIndexOf('.');
  return dot > 0 ? name.slice(dot + 1).toUpperCase() : '—';
}

// `onOpen` (Enter or a double click) opens the book itself.
export function Cover({ book, onClick, onOpen, label, pressed }: { book: BookRow; onClick?: (e: MouseEvent) => void; onOpen?: () => void; label?: string; pressed?: boolean }) {
  const percent = progressPercent(book);
  // With `onOpen`, a click waits out the double-click time first: what a
  // first click opens (the detail sheet) must not lie under the second.
  const pending = useRef<ReturnType<typeof setTimeout> | null>(null);
  const click = (e: MouseEvent) => {
    if (!onOpen || !onClick) return onClick?.(e);
    if (pending.current) clearTimeout(pending.current);
    pending.current = null;
    if (e.detail >= 2) return;
    pending.current = setTimeout(() => ((pending.current = null), onClick(e)), 250);
  };
  const open = () => {
    if (pending.current) clearTimeout(pending.current);
    pending.current = null;
    onOpen?.();
  };
  return (
    <button
      type="button"
      class="cover"
      style={{ background: coverColor(book.uuid + book.title) }}
      onClick={click}
      onDblClick={open}
      onKeyDown={(e) => {
        if (onOpen && e.key === 'Enter' && !e.ctrlKey && !e.shiftKey) {
          e.preventDefault();
          open();
        }
      }}
      aria-label={label ?? book.title}
      aria-pressed={pressed}
    >
      <div class="cover-placeholder" aria-hidden="true">{book.title}</div>
      {book.path && <span class="format-mark">{bookFormat(book.path)}</span>}
      {book.is_pinned && (
        <span class="pin-mark" title={t('book.pinned')}>
          <span class="icon-pin" />
        </span>
      )}
      {percent !== null && percent > 0 && <div class="cover-progress" style={{ width: `${percent}%` }} title={t('book.progress', { percent })} />}
    </button>
  );
}
