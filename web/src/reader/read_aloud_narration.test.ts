import { describe, expect, it } from 'vitest';
import { kNarrationAudioMissing, type Narration, type NarrationCommand } from '../surface/renderer/narration/narration_player';
import { hasNarration, NarrationReadAloud } from './read_aloud_narration';
import type { ReadAloudView } from './read_aloud';

const kNarration: Narration = {
  duration: 3,
  active_class: null,
  playback_active_class: null,
  problems: [],
  documents: [{ href: 'x.xhtml', duration: null, phrases: [{ text: 'x.xhtml#a', audio: 'a.mp3', begin: 0, end: 1 }] }],
};

function setUp(progress: unknown) {
  const sent: NarrationCommand[] = [];
  const calls: Array<[string, Record<string, unknown>]> = [];
  const views: ReadAloudView[] = [];
  let timer: (() => void) | null = null;
  const control = new NarrationReadAloud(
    kNarration,
    {
      invoke: async (command, args) => {
        calls.push([command, args]);
        return command === 'get_book_tts_progress_command' ? progress : null;
      },
      load: () => {},
      send: (c) => void sent.push(c),
      setTimer: (run) => (timer = run),
      clearTimer: () => (timer = null),
      now: () => 1000,
    },
    () => ({ rate: 1.5, skip: ['pagebreak'] }),
    (v) => void views.push(v),
  );
  return { control, sent, calls, views, elapse: () => timer?.() };
}

describe('NarrationReadAloud', () => {
  it.each([
    ['the stored phrase', { sentence_mark: 'narration:x.xhtml#a' }, { text: 'x.xhtml#a' }],
    ['the page shown without a stored phrase', null, 'page'],
    ['the page shown over a speech voice’s stored sentence', { sentence_mark: 'epubcfi(/6/2!/4/2)' }, 'page'],
  ])('Play starts at %s, with the speed and skipping set first', async (_, progress, from) => {
    const { control, sent } = setUp(progress);
    await control.start('b1', false);
    expect(sent).toEqual([{ kind: 'speed', rate: 1.5 }, { kind: 'skip', types: ['pagebreak'] }, { kind: 'play', from }]);
  });

  it('stores each phrase as it starts to play, once, and goes idle on stop', async () => {
    const { control, calls, sent } = setUp(null);
    await control.start('b1', true);
    const place = { text: 'x.xhtml#a', sectionIndex: 2, cfi: 'epubcfi(/6/6!/4/2)' };
    control.reported('buffering', place);
    control.reported('playing', place);
    control.reported('paused', place);
    control.reported('playing', place);
    const saves = calls.filter(([c]) => c === 'save_book_tts_progress_command');
    expect(saves).toEqual([['save_book_tts_progress_command', { bookUuid: 'b1', sectionIndex: 2, locator: place.cfi, sentenceMark: 'narration:x.xhtml#a' }]]);
    expect(control.current.state).toBe('playing');
    control.reported('failed', place, { code: 'narration_unplayable', message: 'no sound' });
    expect(control.current.error).toMatchObject({ code: 'narration_unplayable', message: 'no sound' });
    await control.stop();
    expect(sent.at(-1)).toEqual({ kind: 'stop' });
    expect(control.current.active).toBe(false);
    // Reports after the stop change nothing.
    control.reported('playing', place);
    expect(control.current.active).toBe(false);
  });

  it('says the recording is missing, instead of a failure, until Play starts again', async () => {
    const { control } = setUp(null);
    await control.start('b1', true);
    control.reported('failed', null, { code: kNarrationAudioMissing, message: 'the narration’s audio a.mp3 is missing from the book' });
    expect(control.current).toMatchObject({ state: 'failed', error: null, recordingMissing: true });
    await control.start('b1', true);
    expect(control.current).toMatchObject({ error: null, recordingMissing: false });
    control.reported('failed', null, { code: 'narration_unplayable', message: 'The narration’s audio could not be played.' });
    expect(control.current).toMatchObject({ error: { code: 'narration_unplayable', message: 'The narration’s audio could not be played.' }, recordingMissing: false });
  });

  it('pauses when the stop timer runs out', async () => {
    const { control, sent, elapse } = setUp(null);
    await control.start('b1', true);
    await control.setStopTimer(600);
    expect(control.current).toMatchObject({ stopAt: 601_000, stopSeconds: 600 });
    elapse();
    expect(sent.at(-1)).toEqual({ kind: 'pause' });
    expect(control.current.stopAt).toBeNull();
  });

  it('knows a narration with nothing to play from one that has phrases', () => {
    expect(hasNarration(kNarration)).toBe(true);
    expect(hasNarration({ ...kNarration, documents: [{ href: 'x', duration: null, phrases: [] }] })).toBe(false);
    expect(hasNarration(null)).toBe(false);
  });
});
