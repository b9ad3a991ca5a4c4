// Sound and video of a book's pages fed to their elements through a media
// source, so that a page never holds the loopback resource server's
// address (its port and path token): the element plays from a `blob:`
// address of the surface's making, and the bytes come through the
// surface's own access to the book, part by part. The engine's player
// reads nothing but addresses of its own over HTTP; a plain `blob:` of the
// bytes loads but, under a sound server, never learns its duration, while a
// media source does. What a media source does not take (Ogg, MP4 that is
// not fragmented, any container the engine refuses) plays from the
// server's address as before, and so does an element whose media source
// fails.
import { RANGE_SIZE } from './ranged_fetch';

// The attribute the archive loader leaves, in place of `src`, on a media
// element (or its <source>) whose file may be streamed: the entry's name.
export const STREAMED_MEDIA_ATTRIBUTE = 'data-bq-stream';

// Bytes fetched and appended at a time, the seconds kept ahead of the
// playing place before the next part is fetched, and the seconds kept
// behind it: an element holds about that much of its file, whatever its
// length.
export const kPartBytes = RANGE_SIZE;
export const kAheadSeconds = 40;
export const kBehindSeconds = 20;

export interface StreamedEntry {
  // The entry's bytes through the surface's own access.
  url: string;
  size: number;
  // The server's address the element plays from when no media source may.
  fallback: string;
  // The entry's name, whose extension tells its container.
  name: string;
}

export type FetchPart = (url: string, first: number, last: number, total: number) => Promise<Uint8Array>;

interface MediaSourceCtor {
  new (): MediaSource;
  isTypeSupported(type: string): boolean;
}

const ascii = (bytes: Uint8Array, at: number, length: number) => String.fromCharCode(...bytes.subarray(at, at + length));

function readUint32(bytes: Uint8Array, at: number): number {
  return ((bytes[at] << 24) | (bytes[at + 1] << 16) | (bytes[at + 2] << 8) | bytes[at + 3]) >>> 0;
}

// Whether an MP4 file's head holds a movie box that announces fragments
// (an `mvex` box): only such a file plays through a media source.
function isFragmentedMP4(head: Uint8Array): boolean {
  let at = 0;
  while (at + 8 <= head.length) {
    let size = readUint32(head, at);
    const type = ascii(head, at + 4, 4);
    let body = at + 8;
    if (size === 1) {
      if (at + 16 > head.length) return false;
      size = readUint32(head, at + 8) * 2 ** 32 + readUint32(head, at + 12);
      body = at + 16;
    }
    if (size < body - at) return false;
    if (type === 'moov') {
      const end = Math.min(head.length, at + size);
      for (let inner = body; inner + 8 <= end; ) {
        const innerSize = readUint32(head, inner);
        if (ascii(head, inner + 4, 4) === 'mvex') return true;
        if (innerSize < 8) return false;
        inner += innerSize;
      }
      return false;
    }
    if (type === 'moof') return true;
    at += size;
  }
  return false;
}

// The codecs a WebM file's head names (its tracks' codec ids).
function webmCodecs(head: Uint8Array): { video: boolean; codecs: string[] } {
  const text = ascii(head, 0, Math.min(head.length, 65_536));
  const known: Array<[string, string, boolean]> = [
    ['V_VP8', 'vp8', true],
    ['V_VP9', 'vp9', true],
    ['V_AV1', 'av01.0.00M.08', true],
    ['A_OPUS', 'opus', false],
    ['A_VORBIS', 'vorbis', false],
  ];
  const found = known.filter(([id]) => text.includes(id));
  return { video: found.some(([, , video]) => video), codecs: found.map(([, codec]) => codec) };
}

// The media source type a file plays as, from its name and its first
// bytes, or null for a file a media source does not take.
export function streamedType(name: string, head: Uint8Array, supported: (type: string) => boolean): string | null {
  const extension = name.slice(name.lastIndexOf('.') + 1).toLowerCase();
  let type: string | null = null;
  if (extension === 'mp3') {
    type = 'audio/mpeg';
  } else if (extension === 'webm' || extension === 'weba') {
    if (readUint32(head, 0) !== 0x1a45dfa3) return null;
    const { video, codecs } = webmCodecs(head);
    if (!codecs.length) return null;
    type = `${video ? 'video' : 'audio'}/webm; codecs="${codecs.join(',')}"`;
  } else if (extension === 'mp4' || extension === 'm4a' || extension === 'm4v') {
    if (!isFragmentedMP4(head)) return null;
    type = extension === 'm4a' ? 'audio/mp4' : 'video/mp4';
  }
  return type && supported(type) ? type : null;
}

// The end of the buffered range that holds `time`, or null.
function bufferedEnd(ranges: TimeRanges, time: number): number | null {
  for (let i = 0; i < ranges.length; i++) if (ranges.start(i) <= time + 0.05 && time <= ranges.end(i)) return ranges.end(i);
  return null;
}

// One element's feed: a media source opened on it and fed from the file's
// start, part after part, while the element's place is less than
// kAheadSeconds from the end of what it holds; what lies more than
// kBehindSeconds behind the place is let go. A seek past what the element
// holds fetches on to it (letting go of what it passes); a seek before it
// starts again from the file's start. Each time the element opens the
// source again (a load()), the feed starts over.
class MediaFeed {
  private run = 0;
  private next = 0;
  private buffer: SourceBuffer | null = null;
  private waking: (() => void) | null = null;
  private failed = false;

  constructor(
    private readonly media: HTMLMediaElement,
    private readonly source: MediaSource,
    private readonly entry: StreamedEntry,
    private readonly type: string,
    private head: Uint8Array | null,
    private readonly fetchPart: FetchPart,
    private readonly fallBack: () => void,
  ) {
    source.addEventListener('sourceopen', () => {
      // Opened again after its end (a seek back), it holds its buffer;
      // attached again (a load()), it holds none.
      if (this.buffer && Array.from(source.sourceBuffers).includes(this.buffer)) return;
      this.buffer = null;
      void this.open();
    });
    // Taken off its element (a load()): the feed stops where it is, and
    // starts over when the source opens again.
    source.addEventListener('sourceclose', () => {
      this.run++;
      this.wake();
    });
    const wake = () => this.wake();
    media.addEventListener('seeking', () => this.seeking());
    media.addEventListener('timeupdate', wake);
    media.addEventListener('error', () => this.fail());
  }

  private wake(): void {
    const waking = this.waking;
    this.waking = null;
    waking?.();
  }

  private fail(): void {
    if (this.failed) return;
    this.failed = true;
    this.run++;
    this.wake();
    console.debug(`[media] ${this.entry.name} failed on its media source (error ${this.media.error?.code ?? 'none'})`);
    this.fallBack();
  }

  private seeking(): void {
    const buffer = this.buffer;
    if (buffer && this.source.readyState !== 'closed' && buffer.buffered.length && this.media.currentTime + 0.05 < buffer.buffered.start(0)) {
      // Before what the element holds: from the start again.
      void this.open(true);
      return;
    }
    this.wake();
  }

  private async open(again = false): Promise<void> {
    if (this.failed || this.source.readyState === 'closed') return;
    const run = ++this.run;
    this.wake();
    try {
      if (again && this.buffer) {
        // An ended source opens again as its buffer is changed.
        if (this.source.readyState === 'open') this.buffer.abort();
        this.buffer.timestampOffset = 0;
      } else {
        this.buffer = this.source.addSourceBuffer(this.type);
        // MPEG audio carries no times of its own: its frames follow on.
        if (this.type === 'audio/mpeg') this.buffer.mode = 'sequence';
      }
      this.next = 0;
      await this.feed(run);
    } catch (error) {
      // A source taken off its element meanwhile refuses what was on its
      // way to it: that is no fault of the file.
      if (run === this.run && (this.source.readyState as string) !== 'closed') {
        console.debug(`[media] feeding ${this.entry.name} failed: ${String(error)}`);
        this.fail();
      }
    }
  }

  private done(buffer: SourceBuffer): Promise<void> {
    return new Promise((resolve, reject) => {
      const end = () => {
        buffer.removeEventListener('updateend', end);
        buffer.removeEventListener('error', error);
        resolve();
      };
      const error = () => {
        buffer.removeEventListener('updateend', end);
        buffer.removeEventListener('error', error);
        reject(new Error('the part was refused'));
      };
      buffer.addEventListener('updateend', end);
      buffer.addEventListener('error', error);
    });
  }

  private asleep(run: number): Promise<void> {
    return new Promise((resolve) => {
      if (run !== this.run) return resolve();
      this.waking = resolve;
    });
  }

  // Lets go of what lies more than kBehindSeconds behind the place.
  private async trim(buffer: SourceBuffer, run: number): Promise<void> {
    const until = this.media.currentTime - kBehindSeconds;
    if (run !== this.run || !buffer.buffered.length || buffer.buffered.start(0) >= until) return;
    buffer.remove(0, until);
    await this.done(buffer);
  }

  private async feed(run: number): Promise<void> {
    const buffer = this.buffer!;
    const { url, size } = this.entry;
    while (run === this.run && this.source.readyState === 'open') {
      if (this.next >= size) {
        if (!buffer.updating && this.source.readyState === 'open') this.source.endOfStream();
        return;
      }
      const place = this.media.currentTime;
      const end = bufferedEnd(buffer.buffered, place);
      if (end !== null && end - place > kAheadSeconds) {
        await this.asleep(run);
        continue;
      }
      const first = this.next;
      const last = Math.min(size, first + kPartBytes) - 1;
      const part = first === 0 && this.head && this.head.length === last + 1 ? this.head : await this.fetchPart(url, first, last, size);
      this.head = null;
      if (run !== this.run || this.source.readyState !== 'open') return;
      await this.trim(buffer, run);
      if (run !== this.run) return;
      if (first === 0) this.setDuration(buffer, part);
      buffer.appendBuffer(part as BufferSource);
      await this.done(buffer);
      this.next = last + 1;
    }
  }

  // MPEG audio tells no duration until all of it is in: until then it is
  // the one its first frame tells.
  private setDuration(buffer: SourceBuffer, head: Uint8Array): void {
    const duration = this.type === 'audio/mpeg' ? mpegAudioDuration(head, this.entry.size) : null;
    if (duration === null || buffer.updating || this.source.readyState !== 'open') return;
    try {
      this.source.duration = duration;
    } catch {
      // The source is closing: its duration stays.
    }
  }
}

const kBitrates = [
  // MPEG-1 layers I, II, III, then MPEG-2 and 2.5 layer I, then II and III, in kbit/s.
  [0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448],
  [0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384],
  [0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320],
  [0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256],
  [0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160],
];
const kSampleRates = [44_100, 48_000, 32_000];

// An MPEG audio frame's header at `at`: its length in bytes and the
// seconds it plays, or null for bytes that are not one.
function mpegFrame(head: Uint8Array, at: number): { bytes: number; seconds: number } | null {
  if (at + 4 > head.length || head[at] !== 0xff || (head[at + 1] & 0xe0) !== 0xe0) return null;
  const version = (head[at + 1] >> 3) & 3; // 3: MPEG-1, 2: MPEG-2, 0: MPEG-2.5
  const layer = 4 - ((head[at + 1] >> 1) & 3);
  const bitrateIndex = head[at + 2] >> 4;
  const rateIndex = (head[at + 2] >> 2) & 3;
  if (version === 1 || layer === 4 || bitrateIndex === 0 || bitrateIndex === 15 || rateIndex === 3) return null;
  const mpeg1 = version === 3;
  const sampleRate = kSampleRates[rateIndex] / (mpeg1 ? 1 : version === 2 ? 2 : 4);
  const bitrate = kBitrates[mpeg1 ? layer - 1 : layer === 1 ? 3 : 4][bitrateIndex] * 1000;
  const samples = layer === 1 ? 384 : layer === 3 && !mpeg1 ? 576 : 1152;
  const padding = (head[at + 2] >> 1) & 1;
  return { bytes: Math.floor((samples / 8) * (bitrate / sampleRate)) + padding * (layer === 1 ? 4 : 1), seconds: samples / sampleRate };
}

// The duration of an MPEG audio file of `size` bytes from its head (after
// any ID3 tag): the frame count of its first frame's Xing or Info header,
// else the frames of the head counted, as much again for each head's
// worth of bytes the file holds past it; null when no frame is found.
export function mpegAudioDuration(head: Uint8Array, size: number): number | null {
  let at = 0;
  if (head.length >= 10 && ascii(head, 0, 3) === 'ID3') {
    at = 10 + ((head[6] & 0x7f) << 21) + ((head[7] & 0x7f) << 14) + ((head[8] & 0x7f) << 7) + (head[9] & 0x7f);
    if (head[5] & 0x10) at += 10;
  }
  const limit = Math.min(head.length, at + 65_536);
  while (at < limit && !mpegFrame(head, at)) at++;
  const first = mpegFrame(head, at);
  if (!first) return null;
  const window = ascii(head, at + 4, Math.min(64, head.length - at - 4));
  const tag = Math.max(window.indexOf('Xing'), window.indexOf('Info'));
  const flags = tag < 0 ? -1 : at + 4 + tag + 4;
  if (flags >= 0 && flags + 8 <= head.length && head[flags + 3] & 1) {
    const frames = readUint32(head, flags + 4);
    if (frames > 0) return frames * first.seconds;
  }
  const start = at;
  let seconds = 0;
  for (let frame: ReturnType<typeof mpegFrame> = first; frame && frame.bytes > 0; frame = mpegFrame(head, at)) {
    seconds += frame.seconds;
    at += frame.bytes;
  }
  const counted = Math.min(at, size) - start;
  return counted > 0 ? (seconds * (size - start)) / counted : null;
}

// Plays `media` from `entry` through a media source when its container is
// one the engine takes, else from the server (`entry.fallback`); resolves
// once the element has its address.
export async function streamMedia(media: HTMLMediaElement, entry: StreamedEntry, fetchPart: FetchPart): Promise<void> {
  const fromServer = () => {
    media.src = entry.fallback;
  };
  const view = media.ownerDocument.defaultView as (Window & { MediaSource?: MediaSourceCtor; URL: typeof URL }) | null;
  const Source = view?.MediaSource;
  if (!Source || entry.size <= 0) return fromServer();
  let head: Uint8Array;
  try {
    head = await fetchPart(entry.url, 0, Math.min(entry.size, kPartBytes) - 1, entry.size);
  } catch {
    return fromServer();
  }
  const type = streamedType(entry.name, head, (t) => {
    try {
      return Source.isTypeSupported(t);
    } catch {
      return false;
    }
  });
  if (!type) return fromServer();
  // An element that fails on its media source (under load the engine at
  // times fails one loaded again at its first Play) is given a new source
  // once, at the place and in the state it had; failing again, it plays
  // from the server.
  const attach = (retries: number, from: number, playing: boolean, part: Uint8Array | null) => {
    const source = new Source();
    const address = view.URL.createObjectURL(source);
    new MediaFeed(media, source, entry, type, part, fetchPart, () => {
      view.URL.revokeObjectURL(address);
      const at = media.currentTime;
      const wanted = playing || !media.paused;
      if (retries > 0) {
        attach(retries - 1, at, wanted, null);
        return;
      }
      console.debug(`[media] ${entry.name} does not play through a media source: it plays from the server`);
      fromServer();
      media.load();
    });
    media.src = address;
    if (from > 0) media.currentTime = from;
    if (playing) void media.play?.().catch(() => {});
    view.addEventListener('pagehide', () => view.URL.revokeObjectURL(address), { once: true });
  };
  attach(1, 0, false, head);
}

// Gives each media element of a section's document that the archive
// loader left for streaming (STREAMED_MEDIA_ATTRIBUTE) its address: on an
// <audio> or <video>, its own; on a <source>, the source's, and its
// element loads again once every source has one.
export function streamPageMedia(doc: Document, entryOf: (name: string) => StreamedEntry | null, fetchPart: FetchPart): void {
  const marked = Array.from(doc.querySelectorAll(`[${STREAMED_MEDIA_ATTRIBUTE}]`));
  const reloads = new Map<HTMLMediaElement, Array<Promise<void>>>();
  for (const element of marked) {
    const name = element.getAttribute(STREAMED_MEDIA_ATTRIBUTE) ?? '';
    element.removeAttribute(STREAMED_MEDIA_ATTRIBUTE);
    const entry = entryOf(name);
    const isSource = element.localName === 'source';
    const media = (isSource ? element.parentElement : element) as HTMLMediaElement | null;
    if (!entry || !media || (media.localName !== 'audio' && media.localName !== 'video')) continue;
    const target = isSource
      ? ({
          ownerDocument: element.ownerDocument,
          set src(address: string) {
            (element as HTMLSourceElement).src = address;
          },
          addEventListener: (type: string, listener: EventListener) => (type === 'error' ? element : media).addEventListener(type, listener),
          load: () => media.load(),
          get currentTime() {
            return media.currentTime;
          },
          get paused() {
            return media.paused;
          },
        } as unknown as HTMLMediaElement)
      : media;
    const given = streamMedia(target, entry, fetchPart).catch(() => {});
    if (isSource) reloads.set(media, [...(reloads.get(media) ?? []), given]);
  }
  for (const [media, given] of reloads) void Promise.all(given).then(() => media.load());
}
