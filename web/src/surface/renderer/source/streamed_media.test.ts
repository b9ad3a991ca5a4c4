// @vitest-environment happy-dom
import { describe, expect, it, vi } from 'vitest';
import { kAheadSeconds, kBehindSeconds, kPartBytes, mpegAudioDuration, streamedType, streamMedia, streamPageMedia, STREAMED_MEDIA_ATTRIBUTE, type StreamedEntry } from './streamed_media';

const bytes = (...parts: Array<string | number[]>) => new Uint8Array(parts.flatMap((p) => (typeof p === 'string' ? Array.from(p, (c) => c.charCodeAt(0)) : p)));
const box = (type: string, body: Uint8Array = new Uint8Array(0)) => {
  const size = 8 + body.length;
  return bytes([size >>> 24, (size >> 16) & 255, (size >> 8) & 255, size & 255], type, Array.from(body));
};
const EBML = [0x1a, 0x45, 0xdf, 0xa3];
const all = () => true;

describe('streamedType', () => {
  it.each([
    ['an MP3', 'a.mp3', bytes('ID3'), 'audio/mpeg'],
    ['Opus in WebM', 'a.webm', bytes(EBML, '....A_OPUS'), 'audio/webm; codecs="opus"'],
    ['VP8 and Vorbis in WebM', 'v.WEBM', bytes(EBML, 'V_VP8..A_VORBIS'), 'video/webm; codecs="vp8,vorbis"'],
    ['a file named .webm that is not one', 'a.webm', bytes('OggS....A_OPUS'), null],
    ['WebM with no codec known', 'a.webm', bytes(EBML, 'V_THEORA'), null],
    ['an MP4 that is not fragmented', 'a.m4a', new Uint8Array([...box('ftyp', bytes('M4A ')), ...box('moov', box('trak'))]), null],
    ['a fragmented MP4', 'a.m4a', new Uint8Array([...box('ftyp', bytes('iso6')), ...box('moov', new Uint8Array([...box('trak'), ...box('mvex')]))]), 'audio/mp4'],
    ['an MP4 whose boxes claim no size', 'v.mp4', new Uint8Array([0, 0, 0, 0, ...bytes('moov'), 0, 0, 0, 0, ...bytes('mvex')]), null],
    ['an MP4 whose movie box holds a box of no size', 'v.mp4', box('moov', new Uint8Array([0, 0, 0, 0, ...bytes('trak'), ...box('mvex')])), null],
    ['Ogg', 'a.ogg', bytes('OggS'), null],
  ])('%s plays as %s', (_, name, head, type) => {
    expect(streamedType(name, head, all)).toBe(type);
  });

  it('takes no container the engine refuses', () => {
    expect(streamedType('a.mp3', bytes('ID3'), (type) => type !== 'audio/mpeg')).toBeNull();
  });
});

describe('mpegAudioDuration', () => {
  // MPEG-1 layer III at 44.1 kHz, of 128 kbit/s (417 bytes) and of
  // 32 kbit/s (104 bytes): 1152 samples each.
  const frame = (kbits: 128 | 32, fill = 0) => {
    const bytes = new Uint8Array(kbits === 128 ? 417 : 104).fill(fill);
    bytes.set([0xff, 0xfb, kbits === 128 ? 0x90 : 0x10, 0x64]);
    return Array.from(bytes);
  };
  const frames = (...list: number[][]) => new Uint8Array(list.flat());
  const seconds = 1152 / 44_100;
  const cbr = frames(...Array.from({ length: 100 }, () => frame(128)));
  const vbr = frames(...Array.from({ length: 60 }, (_, i) => frame(i % 3 ? 32 : 128)));
  const tag = [...bytes('ID3', [4, 0, 0, 0, 0, 0, 10]), ...new Uint8Array(10)];
  const xing = frame(128);
  xing.splice(36, 12, ...bytes('Xing', [0, 0, 0, 1, 0, 0, 0x01, 0x13]));
  it.each([
    ['a whole file of frames of one rate', cbr, cbr.length, 100 * seconds],
    ['a whole file of frames of two rates', vbr, vbr.length, 60 * seconds],
    ['after an ID3 tag', new Uint8Array([...tag, ...cbr]), tag.length + cbr.length, 100 * seconds],
    ['a file ten times its head', vbr, vbr.length * 10, 600 * seconds],
    ['from its frame count', frames(xing, ...Array.from({ length: 3 }, () => frame(128))), 1_000_000, 275 * seconds],
  ])('%s', (_, head, size, duration) => {
    expect(mpegAudioDuration(head, size)).toBeCloseTo(duration, 3);
  });

  it('is null for bytes with no frame', () => {
    expect(mpegAudioDuration(new Uint8Array(100).fill(0xff), 100)).toBeNull();
  });
});

// A media source and buffer that hold, for each part appended, kSeconds
// of media after the last.
const kSeconds = 10;

class FakeBuffer extends EventTarget {
  updating = false;
  mode = 'segments';
  timestampOffset = 0;
  ranges: Array<[number, number]> = [];
  appended: number[] = [];
  constructor(private readonly owner: FakeSource) {
    super();
  }
  get buffered(): TimeRanges {
    const r = this.ranges;
    return { length: r.length, start: (i: number) => r[i][0], end: (i: number) => r[i][1] } as TimeRanges;
  }
  private finish() {
    this.updating = true;
    queueMicrotask(() => {
      this.updating = false;
      this.dispatchEvent(new Event('updateend'));
    });
  }
  appendBuffer(part: Uint8Array) {
    this.appended.push(part.length);
    const end = this.ranges.length ? this.ranges[this.ranges.length - 1][1] : this.timestampOffset;
    const start = this.ranges.length ? end : this.timestampOffset;
    if (this.ranges.length) this.ranges[this.ranges.length - 1][1] = end + kSeconds;
    else this.ranges.push([start, start + kSeconds]);
    this.owner.held += part.length;
    this.finish();
  }
  remove(from: number, to: number) {
    const [start, end] = this.ranges[0];
    const cut = Math.min(to, end);
    this.owner.held -= Math.round(((cut - Math.max(from, start)) / kSeconds) * kPartBytes);
    this.ranges[0] = [cut, end];
    this.finish();
  }
  abort() {}
}

class FakeSource extends EventTarget {
  static made: FakeSource[] = [];
  static isTypeSupported = (type: string) => type === 'audio/mpeg';
  readyState = 'closed';
  duration = NaN;
  held = 0;
  sourceBuffers: FakeBuffer[] = [];
  constructor() {
    super();
    FakeSource.made.push(this);
  }
  addSourceBuffer(type: string) {
    if (type !== 'audio/mpeg') throw new DOMException('no', 'NotSupportedError');
    const buffer = new FakeBuffer(this);
    this.sourceBuffers.push(buffer);
    return buffer;
  }
  endOfStream() {
    this.readyState = 'ended';
  }
  open() {
    this.readyState = 'open';
    this.dispatchEvent(new Event('sourceopen'));
  }
}

const settle = async () => {
  for (let i = 0; i < 20; i++) await new Promise((r) => setTimeout(r, 0));
};

function page(html: string) {
  const doc = document.implementation.createHTMLDocument('page');
  doc.body.innerHTML = html;
  Object.defineProperty(doc, 'defaultView', { value: { MediaSource: FakeSource, URL: { createObjectURL: () => 'blob:bq-surface://localhost/made', revokeObjectURL: vi.fn() }, addEventListener: () => {} } });
  return doc;
}

function fileOf(parts: number, name = 'a.mp3'): { entry: StreamedEntry; fetched: number[]; fetch: (url: string, first: number, last: number, total: number) => Promise<Uint8Array> } {
  const size = parts * kPartBytes;
  const fetched: number[] = [];
  const entry = { url: 'bq-surface://localhost/r1', size, fallback: 'http://127.0.0.1:1/token/r1', name };
  return {
    entry,
    fetched,
    fetch: async (url, first, last, total) => {
      expect([url, total]).toEqual([entry.url, size]);
      fetched.push(first / kPartBytes);
      const part = new Uint8Array(last - first + 1);
      if (first === 0) part.set([0xff, 0xfb, 0x90, 0x64]);
      return part;
    },
  };
}

function element(doc: Document, id = 'a') {
  const media = doc.getElementById(id) as HTMLMediaElement;
  let time = 0;
  Object.defineProperty(media, 'currentTime', { get: () => time, set: (t: number) => void (time = t), configurable: true });
  media.load = vi.fn();
  return {
    media,
    at(t: number, event: 'timeupdate' | 'seeking') {
      time = t;
      media.dispatchEvent(new Event(event));
    },
  };
}

describe('a page’s sound fed through a media source', () => {
  it('fetches its parts while the place is less than the seconds kept ahead from the end of what it holds, and lets go of what lies behind', async () => {
    FakeSource.made = [];
    const doc = page('<audio id="a"></audio>');
    const { media, at } = element(doc);
    const file = fileOf(30);
    await streamMedia(media, file.entry, file.fetch);
    expect(media.getAttribute('src')).toBe('blob:bq-surface://localhost/made');
    const source = FakeSource.made[0];
    source.open();
    await settle();
    const ahead = Math.floor(kAheadSeconds / kSeconds) + 1;
    expect(file.fetched).toEqual(Array.from({ length: ahead }, (_, i) => i));
    // Its duration, from the frames of its first part (here one frame of
    // 417 bytes), before it is all in.
    expect(source.duration).toBeCloseTo(((30 * kPartBytes) / 417) * (1152 / 44_100), 3);
    // Playing on: one part more for each part played, and what lies
    // behind let go.
    for (let t = kSeconds; t <= 150; t += kSeconds) {
      at(t, 'timeupdate');
      await settle();
    }
    expect(file.fetched.length).toBe(ahead + 15);
    const buffer = source.sourceBuffers[0];
    expect(buffer.ranges[0][0]).toBeGreaterThanOrEqual(150 - kBehindSeconds - kSeconds);
    expect(source.held).toBeLessThanOrEqual((ahead + Math.ceil(kBehindSeconds / kSeconds) + 1) * kPartBytes);
  });

  it('fetches on to a place sought past what it holds, holding no more than before, and starts again from the start for a place sought before it', async () => {
    FakeSource.made = [];
    const doc = page('<audio id="a"></audio>');
    const { media, at } = element(doc);
    const file = fileOf(30);
    await streamMedia(media, file.entry, file.fetch);
    const source = FakeSource.made[0];
    source.open();
    await settle();
    at(250, 'seeking');
    await settle();
    const buffer = source.sourceBuffers[0];
    expect(buffer.ranges[0][1]).toBeGreaterThan(250 + kAheadSeconds);
    expect(buffer.ranges[0][0]).toBeGreaterThanOrEqual(250 - kBehindSeconds - kSeconds);
    expect(source.held).toBeLessThanOrEqual(10 * kPartBytes);
    // To its end: the source is ended.
    at(290, 'seeking');
    await settle();
    expect(file.fetched[file.fetched.length - 1]).toBe(29);
    expect(source.readyState).toBe('ended');
    // Back to the start, which it let go of.
    file.fetched.length = 0;
    source.readyState = 'open';
    at(5, 'seeking');
    await settle();
    expect(file.fetched.slice(0, 2)).toEqual([0, 1]);
  });

  it('starts over, without leaving the media source, when its element loads again while a part is on its way', async () => {
    FakeSource.made = [];
    const doc = page('<audio id="a"></audio>');
    const { media } = element(doc);
    const file = fileOf(30);
    await streamMedia(media, file.entry, file.fetch);
    const source = FakeSource.made[0];
    const { prototype } = FakeBuffer;
    const append = prototype.appendBuffer;
    // The second part reaches a source just taken off its element (its
    // close event still to come), which refuses it.
    let appends = 0;
    prototype.appendBuffer = function (this: FakeBuffer, part: Uint8Array) {
      if (++appends !== 2) return append.call(this, part);
      source.readyState = 'closed';
      source.sourceBuffers.length = 0;
      throw new DOMException('removed', 'InvalidStateError');
    };
    try {
      source.open();
      await settle();
      source.dispatchEvent(new Event('sourceclose'));
      file.fetched.length = 0;
      source.open();
      await settle();
    } finally {
      prototype.appendBuffer = append;
    }
    expect(media.getAttribute('src')).toBe('blob:bq-surface://localhost/made');
    expect(file.fetched.slice(0, 2)).toEqual([0, 1]);
    expect(source.sourceBuffers.length).toBe(1);
  });

  it('plays from the server when the media source refuses the file, or the container is not one it takes', async () => {
    FakeSource.made = [];
    const doc = page('<audio id="a"></audio><audio id="b"></audio>');
    const refused = element(doc, 'a');
    const webm = fileOf(1, 'a.webm');
    // The head fetched says WebM, which this source refuses to take.
    await streamMedia(refused.media, webm.entry, async () => bytes(EBML, 'A_OPUS'));
    expect(refused.media.getAttribute('src')).toBe(webm.entry.fallback);
    const ogg = element(doc, 'b');
    await streamMedia(ogg.media, fileOf(1, 'a.ogg').entry, async () => bytes('OggS'));
    expect(ogg.media.getAttribute('src')).toBe(webm.entry.fallback);
    // A feed that fails is given a new media source once, and the
    // element plays from the server when that fails too.
    const failing = element(page('<audio id="a"></audio>'), 'a');
    const file = fileOf(3);
    let failures = 2;
    await streamMedia(failing.media, file.entry, async (...args) => {
      if (args[1] > 0 && failures-- > 0) throw new Error('the part could not be fetched');
      return file.fetch(...args);
    });
    const opened = FakeSource.made.length;
    FakeSource.made[opened - 1].open();
    await settle();
    expect(FakeSource.made.length).toBe(opened + 1);
    expect(failing.media.getAttribute('src')).toBe('blob:bq-surface://localhost/made');
    FakeSource.made[opened].open();
    await settle();
    expect(failing.media.getAttribute('src')).toBe(file.entry.fallback);
    expect(failing.media.load).toHaveBeenCalled();
  });

  it('fed again on a new media source after a failure, plays on from where it was', async () => {
    FakeSource.made = [];
    const doc = page('<audio id="a"></audio>');
    const { media, at } = element(doc);
    const file = fileOf(3);
    await streamMedia(media, file.entry, file.fetch);
    FakeSource.made[0].open();
    await settle();
    media.play = vi.fn(async () => {});
    at(12, 'timeupdate');
    media.dispatchEvent(new Event('error'));
    expect(FakeSource.made.length).toBe(2);
    expect(media.currentTime).toBe(12);
    FakeSource.made[1].open();
    await settle();
    expect(media.getAttribute('src')).toBe('blob:bq-surface://localhost/made');
    expect(FakeSource.made[1].readyState).toBe('ended');
  });

  it('gives the marked elements of a page, and the sources of one, their addresses, and leaves no mark behind', async () => {
    FakeSource.made = [];
    const doc = page(`<audio id="a" ${STREAMED_MEDIA_ATTRIBUTE}="a.mp3"></audio><video id="v"><source ${STREAMED_MEDIA_ATTRIBUTE}="b.ogv"/><source ${STREAMED_MEDIA_ATTRIBUTE}="c.mp3"/></video><audio id="n" ${STREAMED_MEDIA_ATTRIBUTE}="missing.mp3"></audio>`);
    const video = doc.getElementById('v') as HTMLMediaElement;
    video.load = vi.fn();
    const files: Record<string, StreamedEntry> = { 'a.mp3': fileOf(1).entry, 'b.ogv': fileOf(1, 'b.ogv').entry, 'c.mp3': fileOf(1, 'c.mp3').entry };
    streamPageMedia(doc, (name) => files[name] ?? null, fileOf(1).fetch);
    await settle();
    expect(doc.querySelectorAll(`[${STREAMED_MEDIA_ATTRIBUTE}]`).length).toBe(0);
    expect(doc.getElementById('a')!.getAttribute('src')).toBe('blob:bq-surface://localhost/made');
    const sources = Array.from(video.querySelectorAll('source')).map((s) => s.getAttribute('src'));
    expect(sources).toEqual([files['b.ogv'].fallback, 'blob:bq-surface://localhost/made']);
    expect(video.load).toHaveBeenCalledTimes(1);
    expect(doc.getElementById('n')!.hasAttribute('src')).toBe(false);
  });
});
