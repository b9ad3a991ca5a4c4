// Read-aloud on the reader page. The back end decides what happens next and
// says so in the reply to every read-aloud command: a list of messages that
// this controller carries out in order (cut a passage, produce a sentence's
// audio, play it, highlight, show the state, run the stop timer). What the
// page's players report goes back as the next command, whose reply is
// carried out in turn.
//
// Replies are carried out one command at a time, in the order the commands
// were sent, so that a late reply never overtakes an earlier one. Sentence
// synthesis is the exception: it runs beside the queue, and only its
// report of the finished file joins it.
import type { ReadAloudAnchor, ReadAloudCut } from '../surface/protocol';
import { errorReply, type ErrorReply } from '../i18n/user_errors';

export type ReadAloudState = 'preparing' | 'buffering' | 'playing' | 'paused' | 'advancing' | 'completed' | 'failed' | 'stopped';

export interface ReadAloudSentence {
  id: string;
  mark: string;
  text: string;
  language: string | null;
}

export type ReadAloudMessage = { cursor_revision: number } & (
  | { kind: 'request_foliate_segment'; request_id: number; mode: 'from_current' | 'next' | 'previous'; anchor: ReadAloudAnchor | null }
  | { kind: 'synthesize_sentence'; sentence: ReadAloudSentence }
  | { kind: 'play_audio'; sentence_id: string; path: string }
  | { kind: 'highlight_sentence'; mark: string }
  | { kind: 'clear_highlight' }
  | { kind: 'navigate_section'; request_id: number; direction: 'previous' | 'next'; entry: 'start' | 'end'; from_section_index: number }
  | { kind: 'pause_audio' }
  | { kind: 'resume_audio' }
  | { kind: 'schedule_stop_timer'; seconds: number }
  | { kind: 'cancel_stop_timer' }
  | { kind: 'reset_audio' }
  | { kind: 'publish_state'; state: ReadAloudState }
);

// The stop timer's lengths, in seconds.
export const kStopTimerSeconds = [300, 600, 900, 1800, 2700, 3600, 7200, 14400, 28800, 43200] as const;

// What a player tells about the sentence it plays.
export interface PlaybackEvents {
  started(): void;
  completed(): void;
  failed(message: string): void;
}

// One voice: it makes a sentence's audio (a file path, or a path of its own
// for a voice that speaks the text itself) and plays it.
export interface ReadAloudVoice {
  prepare(sentence: ReadAloudSentence, sessionId: string, generation: number): Promise<string>;
  play(sentenceId: string, path: string, events: PlaybackEvents): void;
  pause(): void;
  resume(): void;
  // Stops playback and drops what was loaded; reports of what was playing
  // stop here.
  reset(): void;
  // Gets the voice ready to speak at once, ahead of the first sentence.
  warmUp?(): void;
}

export interface ReadAloudDeps {
  invoke(command: string, args: Record<string, unknown>): Promise<unknown>;
  cut(mode: 'from_current' | 'next' | 'previous', anchor: ReadAloudAnchor | null): Promise<ReadAloudCut>;
  enterSection(direction: 'previous' | 'next', entry: 'start' | 'end', fromSectionIndex: number): Promise<ReadAloudCut>;
  highlight(mark: string | null): void;
  voice(): ReadAloudVoice;
  setTimer(run: () => void, ms: number): unknown;
  clearTimer(handle: unknown): void;
  now(): number;
  // A timing mark of the way from Play to the first sound, for the
  // read-aloud benchmark.
  mark?(name: string): void;
}

export interface ReadAloudView {
  active: boolean;
  state: ReadAloudState | null;
  // When the stop timer ends (by now()), and its length; null when none runs.
  stopAt: number | null;
  stopSeconds: number | null;
  error: ErrorReply | null;
  // The narrated book's recording is missing from its file: the bar says so
  // and offers the speech voice.
  recordingMissing?: boolean;
}

export const kIdleReadAloud: ReadAloudView = { active: false, state: null, stopAt: null, stopSeconds: null, error: null };

let sessionCounter = 0;

export class ReadAloud {
  private sessionId: string | null = null;
  private generation = 0;
  private queue: Promise<void> = Promise.resolve();
  private timer: unknown = null;
  private playing: ReadAloudVoice | null = null;
  private view: ReadAloudView = kIdleReadAloud;
  private pauseWanted = false;

  constructor(
    private readonly deps: ReadAloudDeps,
    private readonly onChange: (view: ReadAloudView) => void,
  ) {}

  get current(): ReadAloudView {
    return this.view;
  }

  // Starts reading the book: at its saved sentence, or at the page shown.
  start(bookUuid: string, fromHere: boolean): Promise<void> {
    this.resetPlayback();
    this.sessionId ??= `read-aloud-${Date.now().toString(36)}-${++sessionCounter}`;
    this.generation += 1;
    this.set({ active: true, error: null });
    const command = fromHere ? 'start_tts_session_from_current_command' : 'start_tts_session_command';
    return this.send(command, { generation: this.generation, bookUuid });
  }

  // The session pauses only while a sentence is loading or playing; a pause
  // asked for while it prepares or moves to another passage waits for that.
  pause(): Promise<void> {
    const state = this.view.state;
    if (state === 'preparing' || state === 'advancing') {
      this.pauseWanted = true;
      return Promise.resolve();
    }
    return this.send('pause_tts_session_command', {});
  }

  resume(): Promise<void> {
    this.pauseWanted = false;
    return this.send('resume_tts_session_command', {});
  }

  fromHere(): Promise<void> {
    return this.send('read_tts_from_current_command', {});
  }

  navigate(direction: 'previous' | 'next', unit: 'segment' | 'section'): Promise<void> {
    return this.send('navigate_tts_session_command', { direction, unit });
  }

  setStopTimer(seconds: number | null): Promise<void> {
    return this.send('set_tts_stop_timer_command', { seconds });
  }

  // Stops and forgets the session (the bar closes).
  async stop(): Promise<void> {
    if (!this.sessionId) return;
    await this.send('stop_tts_session_command', {});
    this.sessionId = null;
    this.set({ ...kIdleReadAloud });
  }

  // Sends one session command; its reply is carried out before the next.
  private send(command: string, args: Record<string, unknown>): Promise<void> {
    const sessionId = this.sessionId;
    if (!sessionId) return Promise.resolve();
    const run = () => this.exchange(sessionId, command, args);
    const done = this.queue.then(run, run);
    this.queue = done.catch(() => {});
    return done;
  }

  // Sends the command and carries out its reply. A command sent while a
  // reply is carried out (the answer to a passage request) goes through
  // here directly: its reply is carried out before the rest of the reply
  // that asked for it.
  private async exchange(sessionId: string, command: string, args: Record<string, unknown>): Promise<void> {
    if (this.sessionId !== sessionId) return;
    let reply: unknown;
    try {
      reply = await this.deps.invoke(command, { sessionId, ...args });
    } catch (error) {
      this.set({ error: errorReply(error) });
      return;
    }
    if (typeof reply === 'string') {
      try {
        reply = JSON.parse(reply);
      } catch {
        reply = reply as string;
      }
    }
    if (!Array.isArray(reply)) {
      // An error text in place of the message list.
      if (typeof reply === 'string') this.set({ error: errorReply(reply) });
      return;
    }
    for (const message of reply as ReadAloudMessage[]) await this.carryOut(sessionId, message);
  }

  private async carryOut(sessionId: string, m: ReadAloudMessage): Promise<void> {
    switch (m.kind) {
      case 'request_foliate_segment': {
        this.deps.mark?.('read-aloud:cut-asked');
        const cut = await this.deps.cut(m.mode, m.anchor);
        this.deps.mark?.('read-aloud:cut');
        return this.answer(sessionId, m.request_id, cut);
      }
      case 'navigate_section':
        return this.answer(sessionId, m.request_id, await this.deps.enterSection(m.direction, m.entry, m.from_section_index));
      case 'synthesize_sentence':
        this.deps.mark?.('read-aloud:synthesize');
        return this.synthesize(sessionId, m.sentence);
      case 'play_audio':
        this.deps.mark?.('read-aloud:play-audio');
        return this.play(sessionId, m.sentence_id, m.path);
      case 'highlight_sentence':
        return this.deps.highlight(m.mark);
      case 'clear_highlight':
        return this.deps.highlight(null);
      case 'pause_audio':
        return this.playing?.pause();
      case 'resume_audio':
        return this.playing?.resume();
      case 'reset_audio':
        return this.resetPlayback();
      case 'schedule_stop_timer':
        return this.schedule(m.seconds);
      case 'cancel_stop_timer':
        return this.cancelTimer();
      case 'publish_state':
        // A sentence that plays clears the last failure's message.
        this.set({ state: m.state, error: m.state === 'playing' ? null : this.view.error });
        if (m.state === 'buffering' || m.state === 'playing') {
          if (this.pauseWanted) void this.send('pause_tts_session_command', {});
          this.pauseWanted = false;
        } else if (m.state !== 'preparing' && m.state !== 'advancing') this.pauseWanted = false;
        return;
    }
  }

  private answer(sessionId: string, requestId: number, cut: ReadAloudCut): Promise<void> {
    if ('ssml' in cut) return this.exchange(sessionId, 'submit_tts_ssml_command', { requestId, ssml: cut.ssml, sectionIndex: cut.sectionIndex, locator: cut.locator });
    if (cut.end === 'section') return this.exchange(sessionId, 'tts_section_exhausted_command', { requestId, sectionIndex: cut.sectionIndex });
    return this.exchange(sessionId, 'tts_book_exhausted_command', { requestId });
  }

  private synthesize(sessionId: string, sentence: ReadAloudSentence): void {
    const voice = this.deps.voice();
    voice.prepare(sentence, sessionId, this.generation).then(
      (path) => {
        if (this.sessionId === sessionId) void this.send('tts_audio_ready_command', { sentenceId: sentence.id, path });
      },
      (error: unknown) => {
        if (this.sessionId !== sessionId) return;
        this.set({ error: errorReply(error) });
        void this.send('tts_audio_failed_command', { sentenceId: sentence.id });
      },
    );
  }

  private play(sessionId: string, sentenceId: string, path: string): void {
    this.playing?.reset();
    const voice = this.deps.voice();
    this.playing = voice;
    // Reports of a sentence that was reset or replaced are dropped here; the
    // back end would drop them too, but they need not travel.
    const live = () => this.playing === voice && this.sessionId === sessionId;
    voice.play(sentenceId, path, {
      started: () => {
        if (!live()) return;
        this.deps.mark?.('read-aloud:sound');
        void this.send('tts_audio_started_command', { sentenceId });
      },
      completed: () => live() && void this.send('tts_audio_completed_command', { sentenceId }),
      failed: (message) => {
        if (!live()) return;
        this.set({ error: errorReply(message) });
        void this.send('tts_audio_failed_command', { sentenceId });
      },
    });
  }

  private resetPlayback(): void {
    const voice = this.playing;
    this.playing = null;
    voice?.reset();
  }

  private schedule(seconds: number): void {
    this.cancelTimer();
    this.timer = this.deps.setTimer(() => {
      this.timer = null;
      this.set({ stopAt: null, stopSeconds: null });
      void this.send('tts_stop_timer_elapsed_command', {});
    }, seconds * 1000);
    this.set({ stopAt: this.deps.now() + seconds * 1000, stopSeconds: seconds });
  }

  private cancelTimer(): void {
    if (this.timer !== null) this.deps.clearTimer(this.timer);
    this.timer = null;
    this.set({ stopAt: null, stopSeconds: null });
  }

  // The book closes: playback, timer and session end.
  close(): void {
    this.resetPlayback();
    this.cancelTimer();
    this.deps.highlight(null);
    void this.stop();
  }

  private set(patch: Partial<ReadAloudView>): void {
    this.view = { ...this.view, ...patch };
    this.onChange(this.view);
  }
}
