// The reader page: the book's pages in the surface frame, and the chrome
// around them (back to the library, the title, the progress with its
// chapter and a scrubber), which shows on hover at the edges and hides
// while reading.
import { useEffect, useRef, useState } from 'preact/hooks';
import { t } from '../i18n';
import { invoke, listen, kReaderPresentedEvent } from '../ipc';
import { SURFACE_READY, type FromSurface, type NavAction, type SurfaceLayout, type ToSurface } from '../surface/protocol';
import { openRequest } from './open_request';
import { ReaderSession, surfaceSourceOf, UnreadableFormatError } from './reader_session';
import { keyAction } from './reader_keys';

type Status = { kind: 'loading' } | { kind: 'ready' } | { kind: 'failed'; message: string };

const root = document.documentElement;
const theme = root.getAttribute('data-startup-theme') === 'dark' ? 'dark' : 'light';
const pageBg = getComputedStyle(root).getPropertyValue('--reader-startup-page-bg').trim() || (theme === 'dark' ? '#1d1d1d' : '#fafafa');
const allowScripts = new URLSearchParams(location.search).get('allowJavaScript') === '1';
// Two columns at most; the renderer shows one where the window is narrow.
const layoutOf = (flow: SurfaceLayout['flow']): SurfaceLayout => ({ flow, maxColumns: 2 });

function surfaceURL(): string {
  const fragment = new URLSearchParams({ brindlequaySurfaceTheme: theme, brindlequaySurfacePageBg: /^#[0-9a-f]{6}$/i.test(pageBg) ? pageBg : '' });
  return `reader-surface.html${allowScripts ? '?allowJavaScript=1' : ''}#${fragment.toString()}`;
}

export function ReaderApp() {
  const frame = useRef<HTMLIFrameElement>(null);
  const port = useRef<MessagePort | null>(null);
  const session = useRef<ReaderSession | null>(null);
  const [status, setStatus] = useState<Status>({ kind: 'loading' });
  const [title, setTitle] = useState('');
  const [chapter, setChapter] = useState<string | null>(null);
  const [minutesLeft, setMinutesLeft] = useState<number | null>(null);
  const [fraction, setFraction] = useState(0);
  const [dir, setDir] = useState<'ltr' | 'rtl'>('ltr');
  const [link, setLink] = useState<string | null>(null);
  const [flow, setFlow] = useState<SurfaceLayout['flow']>('paginated');
  const [fixedLayout, setFixedLayout] = useState(false);
  const linkRef = useRef(link);
  linkRef.current = link;
  // The port's handler is the one of the latest render, which sees the
  // latest state.
  const handler = useRef<(message: FromSurface) => void>(() => {});

  const send = (message: ToSurface, transfer: Transferable[] = []) => port.current?.postMessage(message, transfer);
  const nav = (action: NavAction) => send({ type: 'nav', action });

  const back = async () => {
    await session.current?.close();
    session.current = null;
    await invoke('close_reader_window', {}).catch(() => window.close());
  };

  const onKey = (key: { key: string; shift: boolean; ctrl: boolean; alt: boolean }) => {
    if (linkRef.current) {
      if (key.key === 'Escape') setLink(null);
      return;
    }
    const action = keyAction(key);
    if (action) nav(action);
  };

  const openBook = async (bookUuid: string) => {
    await session.current?.close();
    const s = new ReaderSession(bookUuid);
    session.current = s;
    setStatus({ kind: 'loading' });
    try {
      const prepared = await s.prepare();
      setTitle(prepared.title);
      void invoke('plugin:window|set_title', { value: prepared.title }).catch(() => {});
      send({
        type: 'open',
        source: surfaceSourceOf(prepared),
        lastLocation: prepared.last_cfi,
        lastFraction: prepared.last_percentage,
        layout: layoutOf(flow),
        allowScripts,
      });
      void s.startReading();
    } catch (error) {
      const message = error instanceof UnreadableFormatError ? t('reader.unreadable', { format: error.message || '—' }) : (error as Error).message;
      setStatus({ kind: 'failed', message });
    }
  };

  const onSurface = (message: FromSurface) => {
    const s = session.current;
    switch (message.type) {
      case 'opened':
        setStatus({ kind: 'ready' });
        setDir(message.dir);
        setFixedLayout(message.fixedLayout);
        if (message.title) setTitle((current) => current || message.title!);
        document.body.classList.remove('reader-frame-preboot');
        break;
      case 'relocate':
        setFraction(message.location.fraction);
        setChapter(message.location.chapter);
        setMinutesLeft(message.location.sectionMinutesLeft);
        s?.relocated(message.location);
        break;
      case 'failed':
        setStatus({ kind: 'failed', message: message.message });
        break;
      case 'external-link':
        setLink(message.href);
        break;
      case 'key':
        onKey(message);
        break;
      case 'range':
        if (!s) return send({ type: 'range', id: message.id, error: 'the book is closed' });
        s.readRange(message.offset, message.length).then(
          (bytes) => send({ type: 'range', id: message.id, bytes }, [bytes]),
          (error: Error) => send({ type: 'range', id: message.id, error: error.message }),
        );
        break;
    }
  };

  handler.current = onSurface;

  useEffect(() => {
    const onMessage = (e: MessageEvent) => {
      if (e.source !== frame.current?.contentWindow || e.origin !== location.origin) return;
      if ((e.data as { type?: unknown })?.type !== SURFACE_READY || !e.ports[0]) return;
      port.current = e.ports[0];
      port.current.onmessage = (m) => handler.current(m.data as FromSurface);
      const request = openRequest(location.search, localStorage);
      if (request) void openBook(request.bookUuid);
      else setStatus({ kind: 'failed', message: t('reader.no_book') });
    };
    window.addEventListener('message', onMessage);
    const onKeyDown = (e: KeyboardEvent) => {
      const el = e.target as HTMLElement;
      if (el && ['INPUT', 'TEXTAREA', 'BUTTON', 'SELECT'].includes(el.tagName) && e.key !== 'Escape') return;
      onKey({ key: e.key, shift: e.shiftKey, ctrl: e.ctrlKey || e.metaKey, alt: e.altKey });
    };
    document.addEventListener('keydown', onKeyDown);
    const onVisibility = () => void session.current?.setVisible(document.visibilityState === 'visible');
    document.addEventListener('visibilitychange', onVisibility);
    const onLeave = () => void session.current?.flush();
    window.addEventListener('pagehide', onLeave);
    // Shown again with perhaps another book: the main page left its request.
    const unlisten = listen(kReaderPresentedEvent, () => {
      const request = openRequest(location.search, localStorage);
      if (request && request.bookUuid !== session.current?.bookUuid) void openBook(request.bookUuid);
    });
    return () => {
      window.removeEventListener('message', onMessage);
      document.removeEventListener('keydown', onKeyDown);
      document.removeEventListener('visibilitychange', onVisibility);
      window.removeEventListener('pagehide', onLeave);
      unlisten();
    };
  });

  const percent = Math.round(fraction * 100);
  return (
    <div class={`reader ${status.kind === 'ready' ? '' : 'reader-pinned'}`} dir="ltr">
      <iframe ref={frame} class="reader-surface-frame" src={surfaceURL()} title={title || t('reader.book')} />
      <header class="reader-chrome reader-top">
        <button type="button" class="icon-button" aria-label={t('reader.back')} title={t('reader.back')} onClick={() => void back()}>
          <span class="icon-back" />
        </button>
        <div class="reader-title" title={title}>
          {title}
        </div>
        {status.kind === 'ready' && !fixedLayout && (
          <button
            type="button"
            class={`button${flow === 'scrolled' ? ' primary' : ''}`}
            aria-pressed={flow === 'scrolled'}
            onClick={() => {
              const next = flow === 'scrolled' ? 'paginated' : 'scrolled';
              setFlow(next);
              send({ type: 'layout', layout: layoutOf(next) });
            }}
          >
            {t('reader.flow.scrolled')}
          </button>
        )}
      </header>
      {status.kind === 'loading' && <div class="reader-status">{t('reader.loading')}</div>}
      {status.kind === 'failed' && (
        <div class="reader-status" role="alert">
          <p>{t('reader.failed')}</p>
          <p class="reader-error">{status.message}</p>
          <button type="button" class="button" onClick={() => void back()}>
            {t('reader.back')}
          </button>
        </div>
      )}
      <button type="button" class="reader-edge reader-edge-left" aria-label={t('reader.page_left')} onClick={() => nav('left')} />
      <button type="button" class="reader-edge reader-edge-right" aria-label={t('reader.page_right')} onClick={() => nav('right')} />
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
          onChange={(e) => send({ type: 'go-to-fraction', fraction: Number((e.target as HTMLInputElement).value) / 1000 })}
        />
        {minutesLeft !== null && minutesLeft >= 1 && <span class="reader-time-left">{t('reader.time_left', { minutes: Math.round(minutesLeft) })}</span>}
        <span class="reader-percent">{t('reader.percent', { percent })}</span>
      </footer>
      {link && (
        <div class="scrim" onClick={(e) => e.target === e.currentTarget && setLink(null)}>
          <div class="dialog" role="dialog" aria-modal="true" aria-label={t('reader.link.title')}>
            <p>{t('reader.link.confirm')}</p>
            <p class="reader-link-url">{link}</p>
            <div class="dialog-actions">
              <button type="button" class="button" onClick={() => setLink(null)} autoFocus>
                {t('dialog.cancel')}
              </button>
              <button
                type="button"
                class="button primary"
                onClick={() => {
                  const url = link;
                  setLink(null);
                  void invoke('plugin:opener|open_url', { url }).catch(() => {});
                }}
              >
                {t('reader.link.open')}
              </button>
            </div>
          </div>
        </div>
      )}
    </div>
  );
}
