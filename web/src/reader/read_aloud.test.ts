import { describe, expect, it } from 'vitest';
import type { ReadAloudCut } from '../surface/protocol';
import { ReadAloud, type PlaybackEvents, type ReadAloudMessage, type ReadAloudSentence, type ReadAloudView, type ReadAloudVoice } from './read_aloud';
import { CommandError } from '../ipc';

type Msg = Omit<ReadAloudMessage, 'cursor_revision'> & { cursor_revision?: number };
const wire = (list: Msg[]) => JSON.stringify(list.map((m) => ({ cursor_revision: 1, ...m })));

const sentence = (n: number): ReadAloudSentence => ({ id: `1:1:1:${n}`, mark: `m${n}`, text: `Sentence ${n}.`, language: null });

// A voice that records what it was asked and lets the test end playback.
class FakeVoice implements ReadAloudVoice {
  log: string[] = [];
  events: PlaybackEvents | null = null;
  failSynthesis: string | null = null;
  async prepare(s: ReadAloudSentence) {
    this.log.push(`prepare ${s.id}`);
    if (this.failSynthesis) throw new Error(this.failSynthesis);
    return `/cache/tts/${s.id}.mp3`;
  }
  play(id: string, path: string, events: PlaybackEvents) {
    this.log.push(`play ${id} ${path}`);
    this.events = events;
  }
  pause() {
    this.log.push('pause');
  }
  resume() {
    this.log.push('resume');
  }
  reset() {
    this.log.push('reset');
  }
}

// A back end of scripted replies, by command, taken in order; the
// commands sent are recorded with their arguments.
function harness(script: Record<string, Array<Msg[] | string | Error>>, cuts: Array<ReadAloudCut | Promise<ReadAloudCut>> = []) {
  const sent: Array<{ command: string; args: Record<string, unknown> }> = [];
  const highlights: Array<string | null> = [];
  const timers: Array<{ run: () => void; ms: number; cleared: boolean }> = [];
  const voice = new FakeVoice();
  let view: ReadAloudView | null = null;
  const controller = new ReadAloud(
    {
      invoke: async (command, args) => {
        sent.push({ command, args });
        const reply = script[command]?.shift() ?? [];
        if (reply instanceof Error) throw reply;
        return typeof reply === 'string' ? reply : wire(reply);
      },
      cut: async (mode, anchor) => {
        sent.push({ command: `cut ${mode}`, args: { anchor } });
        return cuts.shift() ?? { end: 'book' };
      },
      enterSection: async (direction, entry, from) => {
        sent.push({ command: `enter ${direction} ${entry} ${from}`, args: {} });
        return cuts.shift() ?? { end: 'book' };
      },
      highlight: (mark) => highlights.push(mark),
      voice: () => voice,
      setTimer: (run, ms) => {
        const timer = { run, ms, cleared: false };
        timers.push(timer);
        return timer;
      },
      clearTimer: (handle) => ((handle as { cleared: boolean }).cleared = true),
      now: () => 1_000,
    },
    (v) => (view = v),
  );
  const settle = () => new Promise((r) => setTimeout(r, 0));
  return { controller, sent, highlights, timers, voice, view: () => view!, settle, commands: () => sent.map((s) => s.command) };
}

describe('ReadAloud', () => {
  it('carries out each reply in order, from the passage request to the next sentence', async () => {
    const anchor = { section_index: 2, locator: 'epubcfi(/6/6!/4/2)', sentence_mark: 'm1' };
    const h = harness(
      {
        start_tts_session_command: [
          [
            { kind: 'publish_state', state: 'preparing' },
            { kind: 'request_foliate_segment', request_id: 1, mode: 'from_current', anchor },
          ],
        ],
        submit_tts_ssml_command: [[{ kind: 'publish_state', state: 'buffering' }, { kind: 'synthesize_sentence', sentence: sentence(0) }]],
        tts_audio_ready_command: [[{ kind: 'play_audio', sentence_id: '1:1:1:0', path: '/cache/tts/1:1:1:0.mp3' }]],
        tts_audio_started_command: [
          [
            { kind: 'highlight_sentence', mark: 'm0' },
            { kind: 'publish_state', state: 'playing' },
            { kind: 'synthesize_sentence', sentence: sentence(1) },
          ],
        ],
        tts_audio_completed_command: [[{ kind: 'publish_state', state: 'buffering' }, { kind: 'play_audio', sentence_id: '1:1:1:1', path: '/p1.mp3' }]],
      },
      [{ ssml: '<speak><mark name="m0"/>Sentence 0.</speak>', sectionIndex: 2, locator: 'epubcfi(/6/6!/4/2)' }],
    );
    await h.controller.start('book-1', false);
    await h.settle();
    expect(h.voice.log).toEqual(['prepare 1:1:1:0', 'play 1:1:1:0 /cache/tts/1:1:1:0.mp3']);
    h.voice.events!.started();
    await h.settle();
    expect(h.view().state).toBe('playing');
    expect(h.highlights).toEqual(['m0']);
    h.voice.events!.completed();
    await h.settle();
    expect(h.commands()).toEqual([
      'start_tts_session_command',
      'cut from_current',
      'submit_tts_ssml_command',
      'tts_audio_ready_command',
      'tts_audio_started_command',
      // The prefetched sentence's file.
      'tts_audio_ready_command',
      'tts_audio_completed_command',
    ]);
    const sessionId = h.sent[0]!.args.sessionId;
    expect(h.sent[1]!.args).toEqual({ anchor });
    expect(h.sent[2]!.args).toEqual({ sessionId, requestId: 1, ssml: '<speak><mark name="m0"/>Sentence 0.</speak>', sectionIndex: 2, locator: 'epubcfi(/6/6!/4/2)' });
    expect(h.sent[3]!.args).toEqual({ sessionId, sentenceId: '1:1:1:0', path: '/cache/tts/1:1:1:0.mp3' });
    expect(h.voice.log.slice(-3)).toEqual(['prepare 1:1:1:1', 'reset', 'play 1:1:1:1 /p1.mp3']);
  });

  it.each([
    [{ end: 'section', sectionIndex: 4 } as ReadAloudCut, 'tts_section_exhausted_command', { requestId: 7, sectionIndex: 4 }],
    [{ end: 'book' } as ReadAloudCut, 'tts_book_exhausted_command', { requestId: 7 }],
  ])('answers a request that finds %o with %s', async (cut, command, args) => {
    const h = harness({ start_tts_session_from_current_command: [[{ kind: 'request_foliate_segment', request_id: 7, mode: 'next', anchor: null }]] }, [cut]);
    await h.controller.start('book-1', true);
    expect(h.commands()).toEqual(['start_tts_session_from_current_command', 'cut next', command]);
    expect(h.sent[2]!.args).toEqual({ sessionId: h.sent[0]!.args.sessionId, ...args });
  });

  it('cuts the entered section for a section navigation and answers its request id', async () => {
    const h = harness(
      {
        start_tts_session_command: [[]],
        navigate_tts_session_command: [[{ kind: 'pause_audio' }, { kind: 'publish_state', state: 'advancing' }, { kind: 'navigate_section', request_id: 3, direction: 'previous', entry: 'end', from_section_index: 5 }]],
      },
      [{ ssml: '<speak><mark name="a"/>A.</speak>', sectionIndex: 4, locator: null }],
    );
    await h.controller.start('book-1', false);
    await h.controller.navigate('previous', 'section');
    expect(h.commands().slice(1)).toEqual(['navigate_tts_session_command', 'enter previous end 5', 'submit_tts_ssml_command']);
    expect(h.sent[1]!.args).toMatchObject({ direction: 'previous', unit: 'section' });
    expect(h.sent[3]!.args).toMatchObject({ requestId: 3, sectionIndex: 4, locator: null });
  });

  it('drops what a player reports after its sentence was reset', async () => {
    const h = harness({
      start_tts_session_command: [[{ kind: 'play_audio', sentence_id: 's0', path: '/a.mp3' }]],
      pause_tts_session_command: [[{ kind: 'reset_audio' }, { kind: 'clear_highlight' }, { kind: 'publish_state', state: 'paused' }]],
    });
    await h.controller.start('book-1', false);
    const stale = h.voice.events!;
    await h.controller.pause();
    stale.started();
    stale.completed();
    stale.failed('interrupted');
    await h.settle();
    expect(h.commands()).toEqual(['start_tts_session_command', 'pause_tts_session_command']);
    expect(h.highlights).toEqual([null]);
    expect(h.view()).toMatchObject({ state: 'paused', error: null });
  });

  it('holds a pause asked for while the session moves on until a sentence loads', async () => {
    let cut!: (c: ReadAloudCut) => void;
    const h = harness(
      {
        start_tts_session_command: [[{ kind: 'publish_state', state: 'advancing' }, { kind: 'request_foliate_segment', request_id: 1, mode: 'from_current', anchor: null }]],
        submit_tts_ssml_command: [[{ kind: 'publish_state', state: 'buffering' }, { kind: 'synthesize_sentence', sentence: sentence(0) }]],
        pause_tts_session_command: [[{ kind: 'reset_audio' }, { kind: 'publish_state', state: 'paused' }]],
      },
      [new Promise<ReadAloudCut>((resolve) => (cut = resolve))],
    );
    const started = h.controller.start('book-1', false);
    await h.settle();
    expect(h.view().state).toBe('advancing');
    await h.controller.pause();
    expect(h.commands()).not.toContain('pause_tts_session_command');
    cut({ ssml: '<speak><mark name="a"/>A.</speak>', sectionIndex: 1, locator: null });
    await started;
    await h.settle();
    expect(h.commands().filter((c) => c === 'pause_tts_session_command')).toHaveLength(1);
    expect(h.view().state).toBe('paused');
  });

  it('reports a failed synthesis for its sentence and shows the message', async () => {
    const h = harness({
      start_tts_session_command: [[{ kind: 'synthesize_sentence', sentence: sentence(0) }]],
      tts_audio_failed_command: [[{ kind: 'reset_audio' }, { kind: 'clear_highlight' }, { kind: 'publish_state', state: 'failed' }]],
    });
    h.voice.failSynthesis = 'tts request failed: HTTP 401: bad key';
    await h.controller.start('book-1', false);
    await h.settle();
    await h.settle();
    expect(h.commands()).toEqual(['start_tts_session_command', 'tts_audio_failed_command']);
    expect(h.sent[1]!.args).toMatchObject({ sentenceId: '1:1:1:0' });
    expect(h.view()).toMatchObject({ state: 'failed', error: { code: 'unexpected', message: 'tts request failed: HTTP 401: bad key' } });
  });

  it.each([
    ['an error text', 'tts session not found', { code: 'unexpected', message: 'tts session not found' }],
    ['a rejected command', new CommandError('resume_tts_session_command', 'brindlequay.tts_config: missing voice', 'tts_voice'), { code: 'tts_voice', message: 'brindlequay.tts_config: missing voice' }],
  ])('shows %s of a command without carrying anything out', async (_what, reply, shown) => {
    const h = harness({ start_tts_session_command: [[]], resume_tts_session_command: [reply] });
    await h.controller.start('book-1', false);
    await h.controller.resume();
    expect(h.view().error).toMatchObject(shown);
    expect(h.voice.log).toEqual([]);
  });

  it('runs the stop timer the session schedules, replaces it on a new length and reports its end once', async () => {
    const h = harness({
      start_tts_session_command: [[]],
      set_tts_stop_timer_command: [[{ kind: 'schedule_stop_timer', seconds: 300 }], [{ kind: 'schedule_stop_timer', seconds: 1800 }], [{ kind: 'cancel_stop_timer' }], [{ kind: 'schedule_stop_timer', seconds: 600 }]],
      tts_stop_timer_elapsed_command: [[{ kind: 'reset_audio' }, { kind: 'clear_highlight' }, { kind: 'cancel_stop_timer' }, { kind: 'publish_state', state: 'stopped' }]],
    });
    await h.controller.start('book-1', false);
    await h.controller.setStopTimer(300);
    expect(h.view()).toMatchObject({ stopAt: 301_000, stopSeconds: 300 });
    await h.controller.setStopTimer(1800);
    expect(h.timers.map((t) => [t.ms, t.cleared])).toEqual([
      [300_000, true],
      [1_800_000, false],
    ]);
    await h.controller.setStopTimer(null);
    expect(h.timers[1]!.cleared).toBe(true);
    expect(h.view()).toMatchObject({ stopAt: null, stopSeconds: null });
    await h.controller.setStopTimer(600);
    expect(h.sent.filter((s) => s.command === 'set_tts_stop_timer_command').map((s) => s.args.seconds)).toEqual([300, 1800, null, 600]);
    h.timers[2]!.run();
    await h.settle();
    expect(h.commands().filter((c) => c === 'tts_stop_timer_elapsed_command')).toHaveLength(1);
    expect(h.view()).toMatchObject({ state: 'stopped', stopAt: null });
  });

  it('stops the session and forgets it: later commands send nothing', async () => {
    const h = harness({ start_tts_session_command: [[]], stop_tts_session_command: [[{ kind: 'publish_state', state: 'stopped' }]] });
    await h.controller.start('book-1', false);
    await h.controller.stop();
    await h.controller.resume();
    expect(h.commands()).toEqual(['start_tts_session_command', 'stop_tts_session_command']);
    expect(h.view().active).toBe(false);
  });
});
