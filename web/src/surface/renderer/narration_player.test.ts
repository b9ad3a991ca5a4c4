// @vitest-environment happy-dom
import { describe, expect, it } from 'vitest';
import { kOwnActiveClass, NarrationPlayer, type Narration, type NarrationAudio, type NarrationHost, type NarrationPhrase, type NarrationState } from './narration_player';

// An audio element whose clock the test moves.
class FakeAudio implements NarrationAudio {
  src = '';
  currentTime = 0;
  playbackRate = 1;
  paused = true;
  // Whether new elements know their file only when the test says so.
  static metadataLater = false;
  readyState = FakeAudio.metadataLater ? 0 : 1;
  seeks: Array<[string, number]> = [];
  private listeners = new Map<string, () => void>();
  play(): Promise<void> {
    this.paused = false;
    return Promise.resolve();
  }
  pause(): void {
    this.paused = true;
  }
  removeAttribute(): void {
    this.src = '';
  }
  load(): void {
    this.currentTime = 0;
  }
  addEventListener(type: 'ended' | 'error' | 'playing' | 'loadedmetadata', listener: () => void): void {
    this.listeners.set(type, listener);
  }
  fire(type: 'ended' | 'error' | 'playing' | 'loadedmetadata'): void {
    this.listeners.get(type)?.();
  }
}

const phrase = (text: string, audio: string, begin: number, end: number | null, extra: Partial<NarrationPhrase> = {}): NarrationPhrase => ({ text, audio, begin, end, ...extra });

function doc(ids: string[]): Document {
  const d = new DOMParser().parseFromString(`<html xmlns="http://www.w3.org/1999/xhtml"><head></head><body>${ids.map((id) => `<p id="${id}">${id}</p>`).join('')}</body></html>`, 'application/xhtml+xml');
  return d;
}

function setUp(narration: Partial<Narration> & { documents: Narration['documents'] }, sections: Record<string, Document>, page: (() => { index: number; range: Range } | null) = () => null) {
  // Every element the player asked for; the last is the one it plays.
  const audios: FakeAudio[] = [];
  const hrefs = Object.keys(sections);
  const reports: Array<{ state: NarrationState; text: string | null; error?: string }> = [];
  const timers: Array<() => void> = [];
  const shown: string[] = [];
  const host: NarrationHost = {
    sectionIndexOf: (href) => (hrefs.includes(href) ? hrefs.indexOf(href) : null),
    sectionDocument: async (index) => sections[hrefs[index]!] ?? null,
    show: async (index, element) => void shown.push(`${index}:${element.id}`),
    cfiOf: (index, element) => `cfi:${index}:${element.id}`,
    audioURL: async (path) => (path === 'missing.mp3' ? null : `http://res/${path}`),
    pageStart: page,
    report: (state, place, error) => void reports.push({ state, text: place?.text ?? null, error }),
    setTimer: (run) => timers.push(run),
    clearTimer: () => {},
  };
  const player = new NarrationPlayer({ duration: null, active_class: null, playback_active_class: null, problems: [], ...narration }, () => audios[audios.push(new FakeAudio()) - 1]!, host);
  const audio = audios[0]!;
  // Runs the end-of-clip checks that are due, as time passes.
  const tick = async (time: number) => {
    audios.at(-1)!.currentTime = time;
    const due = timers.splice(0);
    for (const run of due) run();
    await flush();
  };
  return { audio, audios, player, reports, shown, tick };
}

const flush = () => new Promise((resolve) => setTimeout(resolve, 0));

const states = (reports: Array<{ state: NarrationState; text: string | null }>) => reports.filter((r) => r.state !== 'buffering').map((r) => `${r.state}:${r.text ?? '-'}`);

describe('NarrationPlayer', () => {
  it('plays the phrases in order across documents and files, pausing at each clip end that the next phrase does not continue', async () => {
    const one = doc(['a', 'b']);
    const two = doc(['c']);
    const { audio, audios, player, reports, shown, tick } = setUp(
      {
        active_class: 'now-reading',
        playback_active_class: 'playing',
        documents: [
          { href: 'one.xhtml', duration: null, phrases: [phrase('one.xhtml#a', 'a.mp3', 1, 2), phrase('one.xhtml#b', 'a.mp3', 2, 3.5)] },
          { href: 'two.xhtml', duration: null, phrases: [phrase('two.xhtml#c', 'b.mp3', 0.5, 1)] },
        ],
      },
      { 'one.xhtml': one, 'two.xhtml': two },
    );
    await player.command({ kind: 'play', from: 'start' });
    expect(audio.src).toBe('http://res/a.mp3');
    expect(audio.currentTime).toBe(1);
    expect(one.getElementById('a')!.classList.contains('now-reading')).toBe(true);
    expect(one.documentElement.classList.contains('playing')).toBe(true);

    // b goes on from a's end in the same file: the sound runs on, no seek.
    await tick(2.001);
    expect(audio.paused).toBe(false);
    expect(audio.currentTime).toBe(2.001);
    expect(one.getElementById('a')!.classList.contains('now-reading')).toBe(false);
    expect(one.getElementById('b')!.classList.contains('now-reading')).toBe(true);

    // c is another file: the sound stops at b's end and c's clip starts.
    await tick(3.5);
    expect(audios.map((a) => a.src)).toEqual(['', 'http://res/b.mp3']);
    expect(audios[1]!.currentTime).toBe(0.5);
    expect(two.getElementById('c')!.classList.contains('now-reading')).toBe(true);
    expect(one.documentElement.classList.contains('playing')).toBe(false);
    expect(two.documentElement.classList.contains('playing')).toBe(true);

    await tick(1);
    expect(audios[1]!.paused).toBe(true);
    expect(two.getElementById('c')!.classList.contains('now-reading')).toBe(false);
    expect(states(reports)).toEqual(['playing:one.xhtml#a', 'playing:one.xhtml#b', 'playing:two.xhtml#c', 'completed:-']);
    expect(shown).toEqual(['0:a', '0:b', '1:c']);
  });

  it('never plays past a clip end, checking again as the end draws near', async () => {
    const { audio, player, tick } = setUp({ documents: [{ href: 'x.xhtml', duration: null, phrases: [phrase('x.xhtml#a', 'a.mp3', 0, 10), phrase('x.xhtml#b', 'a.mp3', 20, null)] }] }, { 'x.xhtml': doc(['a', 'b']) });
    await player.command({ kind: 'play', from: 'start' });
    for (const t of [3, 6, 9, 9.9]) {
      await tick(t);
      expect(audio.paused).toBe(false);
    }
    await tick(10);
    // Then b's clip, from its own start; without an end it plays to the file's end.
    expect(audio.currentTime).toBe(20);
    await tick(500);
    expect(audio.paused).toBe(false);
    audio.fire('ended');
    expect(audio.paused).toBe(true);
  });

  it.each([
    ['at the chapter start', 'h', 0, 'x.xhtml#h'],
    ['inside a phrase', 'b', 1, 'x.xhtml#b'],
    ['between phrases', 'gap', 0, 'x.xhtml#c'],
  ])('Read from here starts at the first phrase not ended before the page: %s', async (_, id, offset, first) => {
    const d = doc(['h', 'a', 'b', 'gap', 'c']);
    const at = d.getElementById(id)!;
    const page = () => {
      const range = d.createRange();
      range.setStart(at.firstChild!, offset);
      return { index: 0, range };
    };
    const phrases = ['h', 'a', 'b', 'c'].map((p, i) => phrase(`x.xhtml#${p}`, 'a.mp3', i, i + 1));
    const { player, reports } = setUp({ documents: [{ href: 'x.xhtml', duration: null, phrases }] }, { 'x.xhtml': d }, page);
    await player.command({ kind: 'play', from: 'page' });
    expect(reports.at(-1)).toMatchObject({ state: 'playing', text: first });
  });

  it('uses its own highlight when the book names no active class', async () => {
    const d = doc(['a']);
    const { player } = setUp({ documents: [{ href: 'x.xhtml', duration: null, phrases: [phrase('x.xhtml#a', 'a.mp3', 0, 1)] }] }, { 'x.xhtml': d });
    await player.command({ kind: 'play', from: 'start' });
    expect(d.getElementById('a')!.classList.contains(kOwnActiveClass)).toBe(true);
    expect(d.getElementById('brindlequay-narration-style')).not.toBeNull();
  });

  it('pauses and resumes inside a clip, and steps, skips and escapes', async () => {
    const phrases = [
      phrase('x.xhtml#a', 'a.mp3', 0, 1),
      phrase('x.xhtml#pg', 'a.mp3', 1, 2, { types: ['pagebreak'] }),
      phrase('x.xhtml#t1', 'a.mp3', 5, 6, { types: ['table-cell', 'table'], escape_to: 4 }),
      phrase('x.xhtml#t2', 'a.mp3', 7, 8, { types: ['table'], escape_to: 4 }),
      phrase('x.xhtml#z', 'a.mp3', 9, 10),
    ];
    const { audios, player, reports, tick } = setUp({ documents: [{ href: 'x.xhtml', duration: null, phrases }] }, { 'x.xhtml': doc(['a', 'pg', 't1', 't2', 'z']) });
    await player.command({ kind: 'play', from: 'start' });
    await tick(0.4);
    await player.command({ kind: 'pause' });
    expect(audios.at(-1)!.paused).toBe(true);
    await player.command({ kind: 'resume' });
    // Resumed where it paused, not at the clip's start, in a fresh element.
    expect(audios.map((a) => a.src)).toEqual(['', 'http://res/a.mp3']);
    expect(audios.at(-1)!.currentTime).toBe(0.4);
    expect(audios.at(-1)!.paused).toBe(false);

    await player.command({ kind: 'skip', types: ['pagebreak'] });
    await tick(1);
    expect(reports.at(-1)!.text).toBe('x.xhtml#t1');
    expect(audios.at(-1)!.currentTime).toBe(5);
    await player.command({ kind: 'escape' });
    expect(reports.at(-1)!.text).toBe('x.xhtml#z');
    await player.command({ kind: 'step', direction: 'previous', unit: 'phrase' });
    expect(reports.at(-1)!.text).toBe('x.xhtml#t2');
    // Stepping back over a skipped phrase lands on the one before it.
    await player.command({ kind: 'play', from: { text: 'x.xhtml#t1' } });
    await player.command({ kind: 'step', direction: 'previous', unit: 'phrase' });
    expect(reports.at(-1)!.text).toBe('x.xhtml#a');
    await player.command({ kind: 'speed', rate: 5 });
    expect(audios.at(-1)!.playbackRate).toBe(2);
    await player.command({ kind: 'stop' });
    expect(reports.at(-1)).toMatchObject({ state: 'stopped', text: 'x.xhtml#a' });
  });

  it('plays each file in its own element, deaf to the earlier one, and resumes a pause just after a file starts from a fresh element', async () => {
    const phrases = [phrase('one.xhtml#a', 'a.mp3', 0, 1), phrase('two.xhtml#c', 'b.mp3', 0, 2), phrase('two.xhtml#d', 'b.mp3', 3, 4)];
    const { audios, player, reports, tick } = setUp(
      {
        documents: [
          { href: 'one.xhtml', duration: null, phrases: phrases.slice(0, 1) },
          { href: 'two.xhtml', duration: null, phrases: phrases.slice(1) },
        ],
      },
      { 'one.xhtml': doc(['a']), 'two.xhtml': doc(['c', 'd']) },
    );
    await player.command({ kind: 'play', from: 'start' });
    await tick(1);
    const [first, second] = audios;
    expect(audios).toHaveLength(2);
    expect(first!).toMatchObject({ src: '', paused: true });
    expect(second!).toMatchObject({ src: 'http://res/b.mp3', currentTime: 0, paused: false });
    // The first file's element ending late moves nothing.
    first!.fire('ended');
    first!.fire('error');
    expect(states(reports).at(-1)).toBe('playing:two.xhtml#c');

    await tick(0.1);
    await player.command({ kind: 'pause' });
    expect(second!.paused).toBe(true);
    // The fresh element the resume makes knows its file only later: the
    // seek to the place paused waits for it.
    FakeAudio.metadataLater = true;
    const resumed = player.command({ kind: 'resume' });
    await flush();
    FakeAudio.metadataLater = false;
    expect(audios).toHaveLength(3);
    const third = audios[2]!;
    expect(second!.src).toBe('');
    expect(third).toMatchObject({ src: 'http://res/b.mp3', currentTime: 0, paused: true });
    third.readyState = 1;
    third.fire('loadedmetadata');
    await resumed;
    expect(third).toMatchObject({ currentTime: 0.1, paused: false });
    expect(states(reports).slice(-2)).toEqual(['paused:two.xhtml#c', 'playing:two.xhtml#c']);
  });

  it('finds the phrase of a clicked element and reports audio missing from the book', async () => {
    const d = doc(['a', 'b']);
    const { player, reports } = setUp({ documents: [{ href: 'x.xhtml', duration: null, phrases: [phrase('x.xhtml#a', 'a.mp3', 0, 1), phrase('x.xhtml#b', 'missing.mp3', 0, 1)] }] }, { 'x.xhtml': d });
    const inner = d.createElement('em');
    d.getElementById('b')!.append(inner);
    expect(player.phraseAt('x.xhtml', inner)).toBe(1);
    expect(player.phraseAt('other.xhtml', inner)).toBeNull();
    expect(player.phraseAt('x.xhtml', d.body)).toBeNull();
    await player.playAt(1);
    expect(reports.at(-1)).toMatchObject({ state: 'failed', error: 'The narration’s audio missing.mp3 is missing from the book.' });
  });
});
