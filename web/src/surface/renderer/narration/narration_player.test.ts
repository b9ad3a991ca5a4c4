// @vitest-environment happy-dom
import { describe, expect, it } from 'vitest';
import { KEEP_WITH_NEXT_ATTRIBUTE } from '../reflow/heading_keep';
import { kNarrationAudioMissing, kNarrationUnplayable, kOwnActiveClass, NarrationPlayer, type Narration, type NarrationAudio, type NarrationHost, type NarrationPhrase, type NarrationState } from './narration_player';

type AudioEvent = 'ended' | 'error' | 'playing' | 'loadedmetadata';

// An audio element whose clock the test moves. Given a file, it knows it
// at once (its metadata event a moment later), or only when the test says
// so while `metadataLater` is set.
class FakeAudio implements NarrationAudio {
  static metadataLater = false;
  // Files whose play() the engine refuses as not supported.
  static unsupported = new Set<string>();
  // Set: play() sounds but neither settles nor says so ('playing').
  static silentStart = false;
  // The element last played: the one whose clock moves.
  static lastPlayed: FakeAudio | null = null;
  playbackRate = 1;
  paused = true;
  readyState = 0;
  // Every place the player sought.
  seeks: number[] = [];
  plays = 0;
  // Every file it was given.
  files: string[] = [];
  private file = '';
  private time = 0;
  private listeners = new Map<string, Array<() => void>>();
  get src(): string {
    return this.file;
  }
  set src(url: string) {
    this.file = url;
    this.files.push(url);
    this.readyState = 0;
    if (url && !FakeAudio.metadataLater) this.knows();
  }
  get currentTime(): number {
    return this.time;
  }
  set currentTime(t: number) {
    this.seeks.push(t);
    this.time = t;
  }
  // The clock moving as the sound plays.
  at(t: number): void {
    this.time = t;
  }
  knows(): void {
    this.readyState = 1;
    queueMicrotask(() => this.fire('loadedmetadata'));
  }
  play(): Promise<void> {
    if (FakeAudio.unsupported.has(this.file)) return Promise.reject(new DOMException('The operation is not supported.', 'NotSupportedError'));
    this.paused = false;
    this.plays += 1;
    FakeAudio.lastPlayed = this;
    return FakeAudio.silentStart ? new Promise(() => {}) : Promise.resolve();
  }
  pause(): void {
    this.paused = true;
  }
  removeAttribute(): void {
    this.file = '';
  }
  load(): void {
    this.time = 0;
  }
  addEventListener(type: AudioEvent, listener: () => void): void {
    this.listeners.set(type, [...(this.listeners.get(type) ?? []), listener]);
  }
  fire(type: AudioEvent): void {
    for (const listener of this.listeners.get(type) ?? []) listener();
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
  // The wall clock, which only `advance` moves.
  let clock = 0;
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
    now: () => clock,
  };
  const player = new NarrationPlayer({ duration: null, active_class: null, playback_active_class: null, problems: [], ...narration }, () => audios[audios.push(new FakeAudio()) - 1]!, host);
  const audio = audios[0]!;
  FakeAudio.lastPlayed = null;
  // Runs the timers that are due (the end-of-clip checks), as time passes
  // for the element played, or with its clock standing still.
  const tick = async (time?: number) => {
    if (time !== undefined) (FakeAudio.lastPlayed ?? audio).at(time);
    const due = timers.splice(0);
    for (const run of due) run();
    await flush();
  };
  const advance = async (ms: number, time?: number) => {
    clock += ms;
    await tick(time);
  };
  return { audio, audios, player, reports, shown, tick, advance };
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
    expect(audio.seeks).toEqual([1]);
    expect(one.getElementById('a')!.classList.contains('now-reading')).toBe(true);
    expect(one.documentElement.classList.contains('playing')).toBe(true);

    // b goes on from a's end in the same file: the sound runs on, no seek.
    await tick(2.001);
    expect(audio.paused).toBe(false);
    expect(audio.currentTime).toBe(2.001);
    expect(one.getElementById('a')!.classList.contains('now-reading')).toBe(false);
    expect(one.getElementById('b')!.classList.contains('now-reading')).toBe(true);

    // c is another file: the sound stops at b's end and c's clip starts
    // in an element of its own.
    await tick(3.5);
    expect(audio).toMatchObject({ src: '', paused: true });
    expect(audios).toHaveLength(2);
    const second = audios[1]!;
    expect(second).toMatchObject({ src: 'http://res/b.mp3', seeks: [0.5], paused: false, plays: 1 });
    expect(two.getElementById('c')!.classList.contains('now-reading')).toBe(true);
    expect(one.documentElement.classList.contains('playing')).toBe(false);
    expect(two.documentElement.classList.contains('playing')).toBe(true);

    await tick(1);
    expect(second.paused).toBe(true);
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
    expect(audio.seeks).toEqual([0, 20]);
    await tick(500);
    expect(audio.paused).toBe(false);
    audio.fire('ended');
    expect(audio.paused).toBe(true);
  });

  it('reports a clip played to its end before the engine said it started as played, so that its place is kept', async () => {
    const { player, reports, tick } = setUp(
      { documents: [{ href: 'x.xhtml', duration: null, phrases: [phrase('x.xhtml#a', 'a.mp3', 0, 1), phrase('x.xhtml#b', 'a.mp3', 2, 3)] }] },
      { 'x.xhtml': doc(['a', 'b']) },
    );
    FakeAudio.silentStart = true;
    try {
      // Its play() never settles: the command is not awaited.
      void player.command({ kind: 'play', from: 'start' });
      await flush();
      await tick(0.5);
      expect(states(reports)).toEqual([]);
      await tick(1);
      await tick(3);
    } finally {
      FakeAudio.silentStart = false;
    }
    expect(reports.map((r) => `${r.state}:${r.text ?? '-'}`)).toEqual(['buffering:x.xhtml#a', 'playing:x.xhtml#a', 'buffering:x.xhtml#b', 'playing:x.xhtml#b', 'completed:-']);
  });

  it('takes the end of a file, reported as the next phrase starts, for the phrase that ended', async () => {
    // Under load the end of a clip is seen late, just as its file ends: the
    // element then also reports its end while the next phrase is starting,
    // which must not count as that phrase's end.
    const phrases = [phrase('one.xhtml#a', 'a.mp3', 0, 1), phrase('two.xhtml#c', 'b.mp3', 0, 1), phrase('two.xhtml#d', 'b.mp3', 2, 3)];
    const { audio, audios, player, reports, tick } = setUp(
      {
        documents: [
          { href: 'one.xhtml', duration: null, phrases: phrases.slice(0, 1) },
          { href: 'two.xhtml', duration: null, phrases: phrases.slice(1) },
        ],
      },
      { 'one.xhtml': doc(['a']), 'two.xhtml': doc(['c', 'd']) },
    );
    await player.command({ kind: 'play', from: 'start' });
    audio.at(1.2);
    const check = tick();
    audio.fire('ended');
    await check;
    await flush();
    expect(states(reports)).toEqual(['playing:one.xhtml#a', 'playing:two.xhtml#c']);
    expect(audios.at(-1)).toMatchObject({ src: 'http://res/b.mp3', seeks: [0], paused: false });
  });

  it('ends a clip seen late past its end, and goes on in a fresh element when the sound stands still', async () => {
    const phrases = [phrase('one.xhtml#a', 'a.mp3', 0, 1), phrase('one.xhtml#b', 'a.mp3', 2, 5), phrase('two.xhtml#c', 'b.mp3', 0, 1)];
    const { audio, audios, player, reports, tick, advance } = setUp(
      {
        documents: [
          { href: 'one.xhtml', duration: null, phrases: phrases.slice(0, 2) },
          { href: 'two.xhtml', duration: null, phrases: phrases.slice(2) },
        ],
      },
      { 'one.xhtml': doc(['a', 'b']), 'two.xhtml': doc(['c']) },
    );
    await player.command({ kind: 'play', from: 'start' });
    // The clock seen in the clip, then the check comes late, well past its
    // end (and short of the next clip): a's end, not a seek still to come.
    await tick(0.5);
    await tick(1.6);
    expect(audio.seeks).toEqual([0, 2]);
    expect(states(reports).at(-1)).toBe('playing:one.xhtml#b');

    // b's clock stands still at 3 s: after 3 s of it, b goes on from there
    // in a fresh element.
    await tick(3);
    await advance(1000, 3);
    await advance(1000, 3);
    expect(audios).toHaveLength(1);
    await advance(1000, 3);
    await flush();
    expect(audios).toHaveLength(2);
    expect(audio.src).toBe('');
    expect(audios[1]).toMatchObject({ src: 'http://res/a.mp3', seeks: [3], paused: false });
    // Standing still again and again, the narration gives up and says so.
    for (let i = 0; i < 4; i++) await advance(1600, 3);
    await flush();
    for (let i = 0; i < 4; i++) await advance(1600, 3);
    await flush();
    expect(audios).toHaveLength(3);
    expect(reports.at(-1)).toMatchObject({ state: 'failed', error: { code: kNarrationUnplayable, message: 'The narration’s audio could not be played.' } });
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

  const kept = `${KEEP_WITH_NEXT_ATTRIBUTE}=""`;
  it.each([
    ['a heading read, with its own highlight', null, `<h1 id="h" ${kept}>Title</h1>`, 'h'],
    ['a heading read, with the book’s active class', '-epub-media-overlay-active', `<h1 id="h" ${kept}>Title</h1>`, 'h'],
    ['a header read that ends with the heading', '-epub-media-overlay-active', `<header id="h"><h2 id="k" ${kept}>Title</h2>\n</header>`, 'k'],
    ['a title block read that ends with the heading, deeper', null, `<div id="h"><div><h2 id="k" ${kept}>Title</h2></div></div>`, 'k'],
    ['a header read whose heading has a subtitle after it', null, `<header id="h"><h2 id="k" ${kept}>Title</h2><p>Subtitle</p></header>`, null],
    ['a header read whose heading has text after it', null, `<header id="h"><h2 id="k" ${kept}>Title</h2> and more</header>`, null],
  ])('marks %s without painting over the lines after it', async (_, activeClass, read, painted) => {
    const d = new DOMParser().parseFromString(
      `<html xmlns="http://www.w3.org/1999/xhtml"><head></head><body style="background-color: rgb(1, 2, 3)"><div>${read}<p id="p">Text</p></div></body></html>`,
      'application/xhtml+xml',
    );
    const { player, tick } = setUp({ active_class: activeClass, documents: [{ href: 'x.xhtml', duration: null, phrases: [phrase('x.xhtml#h', 'a.mp3', 0, 1), phrase('x.xhtml#p', 'b.mp3', 0, 1)] }] }, { 'x.xhtml': d });
    await player.command({ kind: 'play', from: 'start' });
    const behind = (id: string) => (d.getElementById(id) as HTMLElement | null)?.style.getPropertyValue('--brindlequay-narration-behind') ?? '';
    // The heading's empty box after its text is painted in the colour behind the element read.
    for (const id of ['h', 'k', 'p']) expect(behind(id)).toBe(id === painted ? 'rgb(1, 2, 3)' : '');
    const active = `.${activeClass ?? kOwnActiveClass}`;
    expect(d.getElementById('brindlequay-narration-style')!.textContent).toContain(`${active}[${KEEP_WITH_NEXT_ATTRIBUTE}]::after, ${active} [${KEEP_WITH_NEXT_ATTRIBUTE}]::after`);
    await tick(1);
    for (const id of ['h', 'k', 'p']) expect(behind(id)).toBe('');
  });

  it('pauses and resumes inside a clip, and steps, skips and escapes', async () => {
    const phrases = [
      phrase('x.xhtml#a', 'a.mp3', 0, 1),
      phrase('x.xhtml#pg', 'a.mp3', 1, 2, { types: ['pagebreak'] }),
      phrase('x.xhtml#t1', 'a.mp3', 5, 6, { types: ['table-cell', 'table'], escape_to: 4 }),
      phrase('x.xhtml#t2', 'a.mp3', 7, 8, { types: ['table'], escape_to: 4 }),
      phrase('x.xhtml#z', 'a.mp3', 9, 10),
    ];
    const { audio, audios, player, reports, tick } = setUp({ documents: [{ href: 'x.xhtml', duration: null, phrases }] }, { 'x.xhtml': doc(['a', 'pg', 't1', 't2', 'z']) });
    await player.command({ kind: 'play', from: 'start' });
    await tick(0.6);
    await player.command({ kind: 'pause' });
    expect(audio.paused).toBe(true);
    await player.command({ kind: 'resume' });
    // Resumed where it paused, in the element paused: no new element, no seek.
    expect(audios).toHaveLength(1);
    expect(audio).toMatchObject({ currentTime: 0.6, seeks: [0], paused: false, plays: 2 });
    // Its clock moves: it stays the element played.
    await tick(0.9);
    expect(audios).toHaveLength(1);

    await player.command({ kind: 'skip', types: ['pagebreak'] });
    await tick(1);
    expect(reports.at(-1)!.text).toBe('x.xhtml#t1');
    expect(audio.currentTime).toBe(5);
    await player.command({ kind: 'escape' });
    expect(reports.at(-1)!.text).toBe('x.xhtml#z');
    await player.command({ kind: 'step', direction: 'previous', unit: 'phrase' });
    expect(reports.at(-1)!.text).toBe('x.xhtml#t2');
    // Stepping back over a skipped phrase lands on the one before it.
    await player.command({ kind: 'play', from: { text: 'x.xhtml#t1' } });
    await player.command({ kind: 'step', direction: 'previous', unit: 'phrase' });
    expect(reports.at(-1)!.text).toBe('x.xhtml#a');
    await player.command({ kind: 'speed', rate: 5 });
    expect(audio.playbackRate).toBe(2);
    await player.command({ kind: 'stop' });
    expect(reports.at(-1)).toMatchObject({ state: 'stopped', text: 'x.xhtml#a' });
  });

  it('plays each file in its own element, deaf to the earlier one, and resumes a pause as a file starts, or in an element that stays still, in a fresh one', async () => {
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

    // Paused as the file starts: the clip goes on from the place paused in
    // a fresh element, which seeks once it knows the file.
    await tick(0.1);
    await player.command({ kind: 'pause' });
    expect(second!.paused).toBe(true);
    FakeAudio.metadataLater = true;
    const resumed = player.command({ kind: 'resume' });
    await flush();
    FakeAudio.metadataLater = false;
    expect(audios).toHaveLength(3);
    const third = audios[2]!;
    expect(second!.src).toBe('');
    expect(third).toMatchObject({ src: 'http://res/b.mp3', seeks: [], paused: true });
    third.knows();
    await resumed;
    expect(third).toMatchObject({ seeks: [0.1], paused: false });

    // Paused later, it plays again itself; when its clock stands still, a
    // fresh element takes over from the place paused.
    await tick(1.2);
    await player.command({ kind: 'pause' });
    await player.command({ kind: 'resume' });
    expect(audios).toHaveLength(3);
    expect(third).toMatchObject({ plays: 2, paused: false });
    await tick();
    await flush();
    expect(audios).toHaveLength(4);
    expect(third.src).toBe('');
    expect(audios[3]).toMatchObject({ src: 'http://res/b.mp3', seeks: [1.2], paused: false });
    // The elements let go report late: nothing moves.
    second!.fire('error');
    third.fire('ended');
    third.fire('error');
    expect(states(reports).slice(-5)).toEqual(['paused:two.xhtml#c', 'playing:two.xhtml#c', 'paused:two.xhtml#c', 'playing:two.xhtml#c', 'playing:two.xhtml#c']);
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
    expect(reports.at(-1)).toMatchObject({ state: 'failed', error: { code: kNarrationAudioMissing } });
  });

  it('passes over the phrases of each sequence with a skipped type, however deep, from its types kept once', async () => {
    const phrases = [
      phrase('x.xhtml#a', 'a.mp3', 0, 1),
      phrase('x.xhtml#n1', 'a.mp3', 1, 2, { sequence: 0 }),
      phrase('x.xhtml#n2', 'a.mp3', 2, 3, { sequence: 1 }),
      phrase('x.xhtml#t', 'a.mp3', 3, 4, { sequence: 2, escape_to: 4 }),
      phrase('x.xhtml#z', 'a.mp3', 4, 5),
    ];
    const sequences = [{ types: ['footnote'] }, { types: ['aside'], parent: 0 }, { types: ['table'] }];
    const { player, reports, tick } = setUp({ documents: [{ href: 'x.xhtml', duration: null, phrases, sequences }] }, { 'x.xhtml': doc(['a', 'n1', 'n2', 't', 'z']) });
    await player.command({ kind: 'skip', types: ['footnote'] });
    await player.command({ kind: 'play', from: 'start' });
    await tick(1);
    expect(states(reports)).toEqual(['playing:x.xhtml#a', 'playing:x.xhtml#t']);
    await player.command({ kind: 'step', direction: 'previous', unit: 'phrase' });
    expect(reports.at(-1)!.text).toBe('x.xhtml#a');
    // Skipping nothing, every phrase plays.
    await player.command({ kind: 'skip', types: [] });
    await player.command({ kind: 'step', direction: 'next', unit: 'phrase' });
    expect(reports.at(-1)!.text).toBe('x.xhtml#n1');
  });

  it('passes over an audio file that does not play, whether the element or its play() says so, and goes on with the next file', async () => {
    const phrases = [
      phrase('x.xhtml#a', 'a.mp3', 0, 1),
      phrase('x.xhtml#b1', 'bad.mp3', 0, 1),
      phrase('x.xhtml#b2', 'bad.mp3', 1, 2),
      phrase('x.xhtml#c', 'c.mp3', 0, 1),
      phrase('x.xhtml#d', 'refused.mp3', 0, 1),
      phrase('x.xhtml#e', 'e.mp3', 0, 1),
    ];
    const { audios, player, reports, tick } = setUp({ documents: [{ href: 'x.xhtml', duration: null, phrases }] }, { 'x.xhtml': doc(['a', 'b1', 'b2', 'c', 'd', 'e']) });
    FakeAudio.unsupported = new Set(['http://res/refused.mp3']);
    await player.command({ kind: 'play', from: 'start' });
    await tick(1);
    // The element given bad.mp3 reports it cannot play it.
    expect(audios.at(-1)!.src).toBe('http://res/bad.mp3');
    audios.at(-1)!.fire('error');
    await flush();
    expect(audios.at(-1)!.src).toBe('http://res/c.mp3');
    expect(states(reports)).toEqual(['playing:x.xhtml#a', 'playing:x.xhtml#b1', 'playing:x.xhtml#c']);
    // refused.mp3's play() is refused: e.mp3 plays next.
    await tick(1);
    await flush();
    expect(audios.at(-1)!.src).toBe('http://res/e.mp3');
    expect(states(reports).at(-1)).toBe('playing:x.xhtml#e');
    expect(reports.some((r) => r.state === 'failed')).toBe(false);
    // Played again from a phrase of a file that would not play: the next that plays.
    await player.command({ kind: 'play', from: { text: 'x.xhtml#b2' } });
    expect(states(reports).at(-1)).toBe('playing:x.xhtml#c');
    // A file that does not play with nothing after it ends the narration with the failure.
    FakeAudio.unsupported = new Set(['http://res/e.mp3']);
    await player.command({ kind: 'stop' });
    await player.playAt(5);
    await flush();
    expect(reports.at(-1)).toMatchObject({ state: 'failed', error: { code: kNarrationUnplayable, message: 'The narration’s audio could not be played.' } });
    FakeAudio.unsupported = new Set();
  });
  // The reader goes elsewhere while the narration is loaded: the contents,
  // a search hit or the slider turn the view to another page.
  describe('follows a jump of the reader', () => {
    const books = () => {
      const one = doc(['a', 'b']);
      const two = doc(['c', 'd']);
      const plain = doc(['x']);
      let shown: { index: number; id: string } | null = null;
      const page = () => {
        if (!shown) return null;
        const d = [one, two, plain][shown.index]!;
        const range = d.createRange();
        range.setStart(d.getElementById(shown.id)!.firstChild!, 0);
        return { index: shown.index, range };
      };
      const set = setUp(
        {
          active_class: 'now-reading',
          documents: [
            { href: 'one.xhtml', duration: null, phrases: [phrase('one.xhtml#a', 'a.mp3', 0, 5), phrase('one.xhtml#b', 'a.mp3', 5, 10)] },
            { href: 'two.xhtml', duration: null, phrases: [phrase('two.xhtml#c', 'b.mp3', 0, 5), phrase('two.xhtml#d', 'b.mp3', 5, 10)] },
          ],
        },
        { 'one.xhtml': one, 'two.xhtml': two, 'plain.xhtml': plain },
        page,
      );
      const lit = () => [one, two].flatMap((d) => Array.from(d.querySelectorAll('.now-reading')).map((e) => e.id));
      return { ...set, lit, goTo: (index: number, id: string) => (shown = { index, id }) };
    };

    it.each([
      // Another chapter: its first phrase on the page plays, in its own file.
      { name: 'to another chapter', to: [1, 'd'] as const, state: 'playing:two.xhtml#d', lit: ['d'], file: 'http://res/b.mp3' },
      // The page of the phrase sounding: the sound goes on untouched.
      { name: 'to the page it reads', to: [0, 'a'] as const, state: 'playing:one.xhtml#a', lit: ['a'], file: 'http://res/a.mp3' },
      // A page without narration: it pauses, its highlight gone.
      { name: 'to a page without narration', to: [2, 'x'] as const, state: 'paused:one.xhtml#a', lit: [], file: 'http://res/a.mp3' },
    ])('sounding, $name', async ({ to, state, lit: highlighted, file }) => {
      const { player, reports, audios, goTo, lit, tick } = books();
      await player.command({ kind: 'play', from: 'start' });
      await tick(1);
      const plays = audios.reduce((n, a) => n + a.plays, 0);
      goTo(...to);
      await player.command({ kind: 'follow' });
      expect(states(reports).at(-1)).toBe(state);
      expect(lit()).toEqual(highlighted);
      expect(audios.at(-1)!.src).toBe(file);
      if (to[0] === 0) expect(audios.reduce((n, a) => n + a.plays, 0)).toBe(plays);
      if (to[0] === 2) expect(audios.at(-1)!.paused).toBe(true);
    });

    it('paused, Play starts from the page gone to, not from the phrase paused', async () => {
      const { player, reports, goTo, lit, tick } = books();
      await player.command({ kind: 'play', from: 'start' });
      await tick(1);
      await player.command({ kind: 'pause' });
      goTo(1, 'c');
      await player.command({ kind: 'follow' });
      expect(lit()).toEqual([]);
      await player.command({ kind: 'resume' });
      expect(states(reports).slice(-2)).toEqual(['paused:one.xhtml#a', 'playing:two.xhtml#c']);
      // A pause with no jump after it resumes where it paused.
      await tick(2);
      await player.command({ kind: 'pause' });
      await player.command({ kind: 'resume' });
      expect(states(reports).at(-1)).toBe('playing:two.xhtml#c');
      expect(lit()).toEqual(['c']);
    });

    it('stopped, a jump starts nothing', async () => {
      const { player, reports, goTo } = books();
      goTo(1, 'c');
      await player.command({ kind: 'follow' });
      await player.command({ kind: 'play', from: 'start' });
      await player.command({ kind: 'stop' });
      await player.command({ kind: 'follow' });
      expect(states(reports)).toEqual(['playing:one.xhtml#a', 'stopped:one.xhtml#a']);
    });
  });
});
