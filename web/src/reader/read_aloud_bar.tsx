// The read-aloud bar under the reader's top bar: play and pause, the
// previous and next passage and section, reading from the page shown, the
// stop timer and the state.
import { useEffect, useRef } from 'preact/hooks';
import { t, type MessageKey } from '../i18n';
import { userErrorText, type ErrorReply } from '../i18n/user_errors';
import { playedRate } from '../surface/renderer/narration/narration_player';
import { kStopTimerSeconds, type ReadAloudView } from './read_aloud';

export interface ReadAloudBarProps {
  view: ReadAloudView;
  now: number;
  onPlay(): void;
  onPause(): void;
  onFromHere(): void;
  onNavigate(direction: 'previous' | 'next', unit: 'segment' | 'section'): void;
  onStopTimer(seconds: number | null): void;
  onClose(): void;
  // A narrated book's own controls: its speed, whether page numbers and
  // notes are passed over, and the jump past a table or figure.
  narration?: NarrationControls;
  // Reads the book with the speech voice instead of its missing recording.
  onSpeechVoice?(): void;
}

export interface NarrationControls {
  rate: number;
  skip: boolean;
  onRate(rate: number): void;
  onSkip(skip: boolean): void;
  onEscape(): void;
}

export const kNarrationRates = [0.5, 0.75, 1, 1.25, 1.5, 1.75, 2] as const;

// The speeds the bar offers: its steps, and the reading speed set in
// Settings where that falls between them. `rate` is the speed played.
export function narrationRatesWith(rate: number): number[] {
  return (kNarrationRates as readonly number[]).includes(rate) ? [...kNarrationRates] : [...kNarrationRates, rate].sort((a, b) => a - b);
}

// A stop timer's length as the menu shows it.
export function stopTimerLabel(seconds: number): string {
  return seconds < 3600 ? t('reader.read_aloud.minutes', { count: seconds / 60 }) : t('reader.read_aloud.hours', { count: seconds / 3600 });
}

// What remains of the stop timer, as m:ss or h:mm:ss.
export function remainingLabel(ms: number): string {
  const total = Math.max(0, Math.ceil(ms / 1000));
  const h = Math.floor(total / 3600);
  const m = Math.floor((total % 3600) / 60);
  const s = String(total % 60).padStart(2, '0');
  return h ? `${h}:${String(m).padStart(2, '0')}:${s}` : `${m}:${s}`;
}

const kPlaying = new Set(['playing', 'buffering', 'preparing', 'advancing']);

// Whether the reading goes on (or is about to): the toggle pauses it.
export const isPlaying = (view: ReadAloudView) => view.state !== null && kPlaying.has(view.state);

export function ReadAloudBar({ view, now, onPlay, onPause, onFromHere, onNavigate, onStopTimer, onClose, narration, onSpeechVoice }: ReadAloudBarProps) {
  const playing = isPlaying(view);
  const bar = useRef<HTMLDivElement>(null);
  // Opened by its button in the top bar, the bar takes the focus to Play
  // (between the steps back and forward, as players have it), so that
  // reading starts with the next Return; opened by F5 from the book, the
  // focus stays in the book.
  useEffect(() => {
    if (document.activeElement?.id === 'reader-read-aloud-button') bar.current?.querySelector<HTMLElement>('#reader-read-aloud-toggle')?.focus();
  }, []);
  const canMove = view.state === 'playing' || view.state === 'buffering' || view.state === 'paused';
  const button = (label: MessageKey, icon: string, onClick: () => void, disabled = false, id?: string, tip: MessageKey = label) => (
    <button type="button" class="icon-button" id={id} aria-label={t(label)} title={t(tip)} disabled={disabled} onClick={onClick}>
      <span aria-hidden="true">{icon}</span>
    </button>
  );
  return (
    <div class="reader-read-aloud" role="toolbar" aria-label={t('reader.read_aloud')} id="reader-read-aloud-bar" ref={bar}>
      {button('reader.read_aloud.previous_section', '«', () => onNavigate('previous', 'section'), !canMove)}
      {button('reader.read_aloud.previous', '‹', () => onNavigate('previous', 'segment'), !canMove)}
      {/* The window keeps a tooltip shown from hover while the pointer stays
          still, so a click that starts reading would leave "Play" over the
          Pause button: the toggle's tooltip names both; its label names
          what it does now. */}
      {playing
        ? button('reader.read_aloud.pause', '‖', onPause, false, 'reader-read-aloud-toggle', 'reader.read_aloud.play_pause')
        : button('reader.read_aloud.play', '▶', onPlay, false, 'reader-read-aloud-toggle', 'reader.read_aloud.play_pause')}
      {button('reader.read_aloud.next', '›', () => onNavigate('next', 'segment'), !canMove)}
      {button('reader.read_aloud.next_section', '»', () => onNavigate('next', 'section'), !canMove)}
      {narration && button('reader.read_aloud.escape', '⤼', narration.onEscape, !canMove, 'reader-read-aloud-escape')}
      <button type="button" class="button" id="reader-read-aloud-from-here" onClick={onFromHere}>
        {t('reader.read_aloud.from_here')}
      </button>
      <label class="reader-read-aloud-timer">
        <span>{t('reader.read_aloud.stop_timer')}</span>
        <select
          id="reader-read-aloud-timer"
          class="select"
          disabled={!view.active || view.state === null}
          value={view.stopSeconds === null ? '' : String(view.stopSeconds)}
          onChange={(e) => {
            const value = (e.target as HTMLSelectElement).value;
            onStopTimer(value ? Number(value) : null);
          }}
        >
          <option value="">{t('reader.read_aloud.stop_timer_off')}</option>
          {kStopTimerSeconds.map((s) => (
            <option value={String(s)}>{stopTimerLabel(s)}</option>
          ))}
        </select>
        {view.stopAt !== null && <span class="reader-read-aloud-remaining">{remainingLabel(view.stopAt - now)}</span>}
      </label>
      {narration && (
        <>
          <label class="reader-read-aloud-timer">
            <span>{t('reader.read_aloud.speed')}</span>
            <select id="reader-read-aloud-speed" class="select" value={String(playedRate(narration.rate))} onChange={(e) => narration.onRate(Number((e.target as HTMLSelectElement).value))}>
              {narrationRatesWith(playedRate(narration.rate)).map((r) => (
                <option value={String(r)}>{`${r}×`}</option>
              ))}
            </select>
          </label>
          <label class="reader-read-aloud-timer">
            <input type="checkbox" id="reader-read-aloud-skip" checked={narration.skip} onChange={(e) => narration.onSkip((e.target as HTMLInputElement).checked)} />
            <span>{t('reader.read_aloud.skip_extras')}</span>
          </label>
        </>
      )}
      <span class="reader-read-aloud-state" id="reader-read-aloud-state" data-state={view.state ?? ''} role="status">
        {view.state ? t(`reader.read_aloud.state.${view.state}` as MessageKey) : t('reader.read_aloud.state.idle')}
      </span>
      {button('reader.read_aloud.close', '✕', onClose)}
      {view.error && <ReadAloudError detail={view.error} />}
      {view.recordingMissing && (
        <span class="reader-read-aloud-error" role="alert" id="reader-read-aloud-recording-missing">
          {t('reader.read_aloud.recording_missing')}
          {onSpeechVoice && (
            <button type="button" class="button" id="reader-read-aloud-speech-voice" onClick={onSpeechVoice}>
              {t('reader.read_aloud.use_speech_voice')}
            </button>
          )}
        </span>
      )}
    </div>
  );
}

// The failure as a sentence; the whole of it in the title, where the bar
// cuts it short.
function ReadAloudError({ detail }: { detail: ErrorReply }) {
  const text = userErrorText(detail);
  return (
    <span class="reader-read-aloud-error" role="alert" title={text}>
      {text}
    </span>
  );
}
