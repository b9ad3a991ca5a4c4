// Read-aloud of a narrated book: the book's own recording plays in the
// surface (its narration player), and this controller drives it from the
// read-aloud bar. The place reached is stored as read-aloud's progress,
// named by the phrase's element, so that Play after a restart goes on from
// that phrase.
import { kNarrationAudioMissing, type Narration, type NarrationCommand, type NarrationFailure, type NarrationPlace, type NarrationState } from '../surface/renderer/narration/narration_player';
import { kIdleReadAloud, type ReadAloudView } from './read_aloud';
import { errorReply } from '../i18n/user_errors';

// What the bar asks of read-aloud, whichever voice reads.
export interface ReadAloudControl {
  readonly current: ReadAloudView;
  start(bookUuid: string, fromHere: boolean): Promise<void>;
  pause(): Promise<void>;
  resume(): Promise<void>;
  fromHere(): Promise<void>;
  navigate(direction: 'previous' | 'next', unit: 'segment' | 'section'): Promise<void>;
  setStopTimer(seconds: number | null): Promise<void>;
  stop(): Promise<void>;
  close(): void;
}

export interface NarrationDeps {
  invoke(command: string, args: Record<string, unknown>): Promise<unknown>;
  load(narration: Narration): void;
  send(command: NarrationCommand): void;
  setTimer(run: () => void, ms: number): unknown;
  clearTimer(handle: unknown): void;
  now(): number;
}

// A stored read-aloud mark that names a phrase of the narration.
export const kNarrationMark = 'narration:';

export interface NarrationOptions {
  rate: number;
  skip: string[];
}

// Whether the narration has anything to play.
export function hasNarration(narration: Narration | null | undefined): narration is Narration {
  return !!narration?.documents?.some((d) => d.phrases.length > 0);
}

export class NarrationReadAloud implements ReadAloudControl {
  private view: ReadAloudView = kIdleReadAloud;
  private bookUuid: string | null = null;
  private timer: unknown = null;
  private saved: string | null = null;

  constructor(
    private readonly narration: Narration,
    private readonly deps: NarrationDeps,
    private readonly options: () => NarrationOptions,
    private readonly onChange: (view: ReadAloudView) => void,
  ) {}

  get current(): ReadAloudView {
    return this.view;
  }

  // Plays from the stored phrase, or from the page shown.
  async start(bookUuid: string, fromHere: boolean): Promise<void> {
    this.bookUuid = bookUuid;
    this.set({ active: true, error: null, recordingMissing: false, state: 'buffering' });
    this.deps.load(this.narration);
    this.applyOptions();
    if (fromHere) return this.deps.send({ kind: 'play', from: 'page' });
    const progress = (await this.deps.invoke('get_book_tts_progress_command', { bookUuid }).catch(() => null)) as { sentence_mark?: string | null } | null;
    const mark = progress?.sentence_mark;
    this.deps.send({ kind: 'play', from: mark?.startsWith(kNarrationMark) ? { text: mark.slice(kNarrationMark.length) } : 'page' });
  }

  // The speed and the kinds of phrase passed over, as the reader set them.
  applyOptions(): void {
    const { rate, skip } = this.options();
    this.deps.send({ kind: 'speed', rate });
    this.deps.send({ kind: 'skip', types: skip });
  }

  async pause(): Promise<void> {
    this.deps.send({ kind: 'pause' });
  }

  async resume(): Promise<void> {
    this.deps.send({ kind: 'resume' });
  }

  async fromHere(): Promise<void> {
    this.deps.send({ kind: 'play', from: 'page' });
  }

  async navigate(direction: 'previous' | 'next', unit: 'segment' | 'section'): Promise<void> {
    this.deps.send({ kind: 'step', direction, unit: unit === 'segment' ? 'phrase' : 'section' });
  }

  // Jumps past the table, figure, aside or list being read.
  async escape(): Promise<void> {
    this.deps.send({ kind: 'escape' });
  }

  async setStopTimer(seconds: number | null): Promise<void> {
    this.cancelTimer();
    if (seconds === null) return;
    this.timer = this.deps.setTimer(() => {
      this.timer = null;
      this.set({ stopAt: null, stopSeconds: null });
      this.deps.send({ kind: 'pause' });
    }, seconds * 1000);
    this.set({ stopAt: this.deps.now() + seconds * 1000, stopSeconds: seconds });
  }

  // What the surface's player reports.
  reported(state: NarrationState, place: NarrationPlace | null, error?: NarrationFailure): void {
    if (!this.view.active) return;
    if (state === 'failed' && error?.code === kNarrationAudioMissing) return this.set({ state, error: null, recordingMissing: true });
    this.set({ state, error: state === 'failed' ? (error === undefined ? null : errorReply(error)) : state === 'playing' ? null : this.view.error, recordingMissing: false });
    if (state === 'completed') this.cancelTimer();
    if (state === 'playing' && place && place.text !== this.saved) this.save(place);
  }

  private save(place: NarrationPlace): void {
    const bookUuid = this.bookUuid;
    if (!bookUuid) return;
    this.saved = place.text;
    void this.deps
      .invoke('save_book_tts_progress_command', { bookUuid, sectionIndex: place.sectionIndex, locator: place.cfi, sentenceMark: kNarrationMark + place.text })
      .catch((error: unknown) => console.warn(`narration: the place read could not be saved: ${error instanceof Error ? error.message : String(error)}`));
  }

  async stop(): Promise<void> {
    this.cancelTimer();
    if (!this.view.active) return;
    this.deps.send({ kind: 'stop' });
    this.set({ ...kIdleReadAloud });
  }

  close(): void {
    void this.stop();
  }

  private cancelTimer(): void {
    if (this.timer !== null) this.deps.clearTimer(this.timer);
    this.timer = null;
    if (this.view.stopAt !== null) this.set({ stopAt: null, stopSeconds: null });
  }

  private set(patch: Partial<ReadAloudView>): void {
    this.view = { ...this.view, ...patch };
    this.onChange(this.view);
  }
}
