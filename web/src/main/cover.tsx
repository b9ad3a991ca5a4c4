// Book covers: the book's cover thumbnail, loaded when its tile comes near
// the viewport, over a coloured placeholder with the title that shows until
// the picture arrives (and for books without a stored cover).
import { useLayoutEffect, useRef, useState } from 'preact/hooks';
import type { BookRow } from '../ipc';
import { fileExtension } from '../file_names';
import { labelDirection } from '../label_direction';
import { progressPercent } from '../library/library_source';
import { t } from '../i18n';
import { assetPath, hasStoredCover, thumbnails } from './cover_thumbnails';
import { useReleasedOutOfSight } from './page_out_of_sight';

const kHues = [12, 28, 145, 170, 200, 215, 250, 285, 320, 340];

export function coverColor(seed: string): string {
  let h = 0;
  for (let i = 0; i < seed.length; i++) h = (h * 31 + seed.charCodeAt(i)) | 0;
  const hue = kHues[Math.abs(h) % kHues.length];
  return `linear-gradient(160deg, hsl(${hue} 42% 46%), hsl(${hue} 48% 30%))`;
}

// The format of a book is the extension of its stored file.
export function bookFormat(path: string | null | undefined): string {
  const extension = fileExtension(path ?? '');
  return extension ? extension.toUpperCase() : '—';
}

// The cover button's accessible name: the texts it shows (the title, the
// format mark, the finished mark, and the pin's and the progress strip's
// tooltips, which are read as its text too), after what the button does
// when that differs from the title, so that a name spoken or typed by a
// voice user matches what is seen.
export function coverName(book: BookRow, label?: string): string {
  const percent = progressPercent(book);
  const shown = [
    book.title,
    book.path ? bookFormat(book.path) : null,
    book.is_pinned ? t('book.pinned') : null,
    book.stats?.finished_at != null ? t('book.finished') : null,
    percent !== null && percent > 0 ? t('book.progress', { percent }) : null,
  ]
    .filter((part) => part !== null)
    .join(' ');
  return label && label !== book.title ? `${label}: ${shown}` : shown;
}

// How soon after a tile came into sight its picture may come and still be
// shown without a fade.
const kQuickPictureMs = 250;

// The tile's longer edge in device pixels.
function displayEdge(el: HTMLElement): number {
  const edge = Math.max(el.offsetHeight, el.offsetWidth) * (window.devicePixelRatio || 1);
  return edge > 0 ? edge : 300;
}

// The thumbnail URL of the book's cover once it is known; `eager` asks at
// once (the detail sheet), otherwise when the element nears the viewport.
// A URL answered before (a tile of the first screen, asked for while the
// view was hidden) is taken before the tile's first frame.
function useCoverThumbnail(book: BookRow, ref: { current: HTMLElement | null }, eager: boolean, edge: number | undefined) {
  // A tile whose edge is given (the grid's) asks for that size even while
  // its view is hidden and it has no size of its own.
  const edgeOf = (el: HTMLElement) => edge ?? displayEdge(el);
  const [src, setSrc] = useState<string | null>(null);
  const [attempt, setAttempt] = useState(0);
  // True while the URL shown is one answered before the tile was drawn.
  const [known, setKnown] = useState(false);
  // When the tile came into sight and asked for its picture.
  const asked = useRef<number | null>(null);
  useLayoutEffect(() => {
    const el = ref.current;
    const answered = el ? thumbnails.answeredUrl(book, edgeOf(el)) : null;
    setSrc(answered);
    setKnown(answered !== null);
    asked.current = null;
    if (!el || answered || !hasStoredCover(book)) return;
    let live = true;
    const load = () => {
      asked.current = performance.now();
      return thumbnails.url(book, edgeOf(el), eager ? 'critical' : 'visible')?.then(
        (url) => live && setSrc(url),
        () => {},
      );
    };
    if (eager || typeof IntersectionObserver === 'undefined') {
      void load();
      return () => {
        live = false;
      };
    }
    const observer = new IntersectionObserver(
      (entries) => {
        if (!entries.some((e) => e.isIntersecting)) return;
        observer.disconnect();
        void load();
      },
      { rootMargin: '400px' },
    );
    observer.observe(el);
    // A tile drawn in the hidden grid before the first screen was warmed
    // takes its picture as soon as it is loaded, as one drawn after.
    const stopWaiting = thumbnails.whenWarmed(book, edgeOf(el), (url) => {
      if (!live) return;
      observer.disconnect();
      setSrc(url);
      setKnown(true);
    });
    return () => {
      live = false;
      observer.disconnect();
      stopWaiting();
    };
  }, [book.uuid, book.cover_path, book.cover_sha256, attempt]);
  const onError = () => {
    const el = ref.current;
    if (!src || !el) return;
    const failed = src;
    setSrc(null);
    void thumbnails.failed(book, edgeOf(el), assetPath(failed)).then((again) => again && setAttempt((n) => n + 1));
  };
  // A picture that comes soon after its tile came into sight shows at once:
  // a fade over the placeholder would only trail it. One that comes later
  // (a slow cover, a tile scrolled to before its picture was made) fades in.
  const quick = () => asked.current !== null && performance.now() - asked.current < kQuickPictureMs;
  return { src, known, quick, onError };
}

// `onOpen` (Enter or a double click) opens the book itself.
// `large` asks for the picture at once (the detail sheet). `edge`, the
// tile's longer edge in device pixels, is measured on the tile when not
// given.
export function Cover({
  book,
  onClick,
  onOpen,
  label,
  pressed,
  large,
  edge,
  tabIndex,
}: {
  book: BookRow;
  tabIndex?: number;
  edge?: number;
  onClick?: (e: MouseEvent) => void;
  onOpen?: () => void;
  label?: string;
  pressed?: boolean;
  large?: boolean;
}) {
  const percent = progressPercent(book);
  const ref = useRef<HTMLButtonElement>(null);
  const { src, known, quick, onError } = useCoverThumbnail(book, ref, !!large, edge);
  const [shown, setShown] = useState<string | null>(null);
  // A picture the engine holds already is shown in the tile's first frame,
  // without fading in over its placeholder.
  const image = useRef<HTMLImageElement>(null);
  const [instant, setInstant] = useState(false);
  useLayoutEffect(() => {
    const img = image.current;
    const ready = !!src && !!img && img.complete && img.naturalWidth > 0;
    setInstant(ready);
    if (ready) setShown(src);
  }, [src]);
  // Behind the reader the picture goes, and with it its decoded bitmap; the
  // file stays in the engine's cache, so it is back as soon as the page is.
  const released = useReleasedOutOfSight();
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
      ref={ref}
      class={`cover${large ? ' cover-large' : ''}`}
      style={{ background: coverColor(book.uuid + book.title) }}
      onClick={click}
      onDblClick={open}
      onKeyDown={(e) => {
        if (onOpen && e.key === 'Enter' && !e.ctrlKey && !e.shiftKey) {
          e.preventDefault();
          open();
        }
      }}
      aria-label={coverName(book, label)}
      aria-pressed={pressed}
      tabIndex={tabIndex}
      // WebKit reads a button's role once and keeps it when aria-pressed is
      // added later, so a cover made a toggle in place (the grid's select
      // mode) would still be read as a plain button with no pressed state.
      // A change of the role attribute makes it read the role again.
      role={pressed === undefined ? undefined : 'button'}
    >
      {shown !== src || !src ? (
        <div class="cover-placeholder" aria-hidden="true" dir={labelDirection(book.title_direction)}>
          {book.title}
        </div>
      ) : null}
      {src && !released && (
        <img
          ref={image}
          class={`cover-image${shown === src ? ' loaded' : ''}${instant ? ' instant' : ''}`}
          src={src}
          alt=""
          // A picture made ready before the tile was drawn is decoded with
          // the tile's first frame rather than one frame after it.
          decoding={known ? 'sync' : 'async'}
          draggable={false}
          onLoad={() => {
            if (quick()) setInstant(true);
            setShown(src);
          }}
          onError={onError}
        />
      )}
      {book.path && <span class="format-mark">{bookFormat(book.path)}</span>}
      {book.is_pinned && (
        <span class="pin-mark" title={t('book.pinned')}>
          <span class="icon-pin" />
        </span>
      )}
      {book.stats?.finished_at != null && <span class="finished-mark">{t('book.finished')}</span>}
      {percent !== null && percent > 0 && <div class="cover-progress" style={{ width: `${percent}%` }} title={t('book.progress', { percent })} />}
    </button>
  );
}
