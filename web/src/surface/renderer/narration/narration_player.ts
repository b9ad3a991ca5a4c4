// Plays a narrated book's own recording (its EPUB media overlays) phrase by
// phrase: each phrase is a clip of an audio file paired with an element of a
// section. The element read carries the book's active class (or the
// reader's own highlight), its document the playback-active class while the
// recording plays, and the page follows the element read.
//
// A clip is never played past its end: the player pauses at the end unless
// the next phrase goes on in the same file from that very point, in which
// case the sound runs on and only the highlight moves.
//
// Each audio file plays in an element of its own, and a Pause and Play go
// on in the same element from where it paused, without a seek, once that
// element has sounded a while. (An element loaded and left paused before
// its first play was tried for the next file: its first sound came as late
// as it had waited, so none is.)

import { KEEP_WITH_NEXT_ATTRIBUTE } from '../reflow/heading_keep';
import { keepPlaybackClassColours } from './playback_class_styles';
import { frameOf } from '../frame_of';

// The narration as the back end reads it from the book.
export interface NarrationPhrase {
  text: string;
  audio: string;
  begin: number;
  end: number | null;
  // The epub:type tokens of the phrase itself, and the innermost sequence
  // with tokens around it (an index into its document's sequences).
  types?: string[];
  sequence?: number | null;
  escape_to?: number | null;
}

// A sequence with epub:type tokens, kept once for all the phrases it holds;
// its parent is an earlier sequence of the same document.
export interface NarrationSequence {
  types: string[];
  parent?: number | null;
}

export interface NarrationDocument {
  href: string;
  duration: number | null;
  phrases: NarrationPhrase[];
  sequences?: NarrationSequence[];
}

export interface Narration {
  duration: number | null;
  active_class: string | null;
  playback_active_class: string | null;
  documents: NarrationDocument[];
  problems: string[];
  // Why the book's narration is refused (too large to play), if it is.
  refused?: string | null;
}

export type NarrationState = 'buffering' | 'playing' | 'paused' | 'completed' | 'stopped' | 'failed';

// The failure reported when the book's recording is not in its file (an
// audio file its narration names is missing): the reader says so and offers
// the speech voice instead.
export const kNarrationAudioMissing = 'narration_audio_missing';
// The code of a recording the engine would not play.
export const kNarrationUnplayable = 'narration_unplayable';

// Why the narration stopped: a code the reader says it by, and the detail
// for the log.
export interface NarrationFailure {
  code: string;
  message: string;
}

export interface NarrationPlace {
  text: string;
  sectionIndex: number;
  cfi: string | null;
}

export type NarrationStart = { text: string } | 'page' | 'start';

export type NarrationCommand =
  | { kind: 'play'; from: NarrationStart }
  | { kind: 'pause' }
  | { kind: 'resume' }
  | { kind: 'step'; direction: 'previous' | 'next'; unit: 'phrase' | 'section' }
  | { kind: 'escape' }
  | { kind: 'speed'; rate: number }
  | { kind: 'skip'; types: string[] }
  // The reader went elsewhere in the book (the contents, a search hit, the
  // progress slider): the narration follows to the page now shown.
  | { kind: 'follow' }
  | { kind: 'stop' };

// The speed a recording plays at: the reading speed, within what the
// engine plays well (past 2× it plays no faster).
export function playedRate(rate: number): number {
  return Math.min(2, Math.max(0.5, rate || 1));
}

// The epub:type tokens of what a reader may choose not to hear.
export const kSkippableTypes = ['pagebreak', 'page-list', 'footnote', 'endnote', 'rearnote', 'note', 'annotation', 'sidebar', 'marginalia', 'practice', 'help'];

export const kOwnActiveClass = 'brindlequay-narration-active';
const kOwnStyleId = 'brindlequay-narration-style';
const kOwnStyle = `.${kOwnActiveClass} { background-color: rgba(255, 190, 40, 0.55) !important; border-radius: 2px; }
svg .${kOwnActiveClass}, text.${kOwnActiveClass}, tspan.${kOwnActiveClass} { fill: #9a5b00 !important; }`;
// A heading kept with the lines after it carries an empty box that reaches
// over those lines; the heading read, or the element read that ends with it
// (a header, a title block), paints that box in the colour behind the
// element, so that its highlight covers the heading and not the lines after.
const kBehindProperty = '--brindlequay-narration-behind';
const keptBoxStyle = (activeClass: string) => {
  const active = `.${CSS.escape(activeClass)}`;
  return `${active}[${KEEP_WITH_NEXT_ATTRIBUTE}]::after, ${active} [${KEEP_WITH_NEXT_ATTRIBUTE}]::after { background-color: var(${kBehindProperty}) !important; }`;
};

// The heading kept with the lines after it whose empty box ends
// `element`'s box, and so reaches past it: the element itself, or a heading
// that its content ends with (nothing but white space after it).
function keptHeadingAtEnd(element: Element): Element | null {
  for (let node: Element | null = element; node; node = node.lastElementChild) {
    if (node.hasAttribute(KEEP_WITH_NEXT_ATTRIBUTE)) return node;
    for (let after = node.lastElementChild?.nextSibling ?? null; after; after = after.nextSibling) {
      if (after.nodeType === Node.TEXT_NODE && after.textContent?.trim()) return null;
    }
  }
  return null;
}

// The colour painted behind `element`: the first ancestor's background
// colour that is not transparent, through the shadow trees and frames it is
// shown in; the page's white when none has one.
function colourBehind(element: Element): string {
  let node: Element | null = element.parentElement;
  while (node) {
    const colour = node.ownerDocument.defaultView?.getComputedStyle(node).backgroundColor ?? '';
    if (colour && colour !== 'transparent' && !/^rgba\(.*,\s*0\)$/.test(colour)) return colour;
    node = node.parentElement ?? outside(node);
  }
  return 'white';
}

// The element that holds the tree whose top is `top`: a shadow tree's host,
// or the frame that shows a document.
function outside(top: Element): Element | null {
  const root = top.getRootNode() as Node & { host?: Element };
  if (root.host) return root.host;
  try {
    return frameOf(top.ownerDocument);
  } catch {
    // A frame of another origin: what lies behind it is not known.
    return null;
  }
}

// The audio element, as far as the player uses it.
export interface NarrationAudio {
  src: string;
  currentTime: number;
  playbackRate: number;
  readonly paused: boolean;
  readonly readyState: number;
  play(): Promise<void>;
  pause(): void;
  addEventListener(type: 'ended' | 'error' | 'playing' | 'loadedmetadata', listener: () => void): void;
  // Lets go of the file.
  removeAttribute(name: 'src'): void;
  load(): void;
}

export interface NarrationHost {
  sectionIndexOf(href: string): number | null;
  // The section's document, showing the section when it is not loaded.
  sectionDocument(index: number): Promise<Document | null>;
  // Turns the pages to the element when it is not shown.
  show(index: number, element: Element): Promise<void>;
  cfiOf(index: number, element: Element): string | null;
  audioURL(path: string): Promise<string | null>;
  // The first element of the page shown, in its section.
  pageStart(): { index: number; range: Range } | null;
  report(state: NarrationState, place: NarrationPlace | null, error?: NarrationFailure): void;
  setTimer(run: () => void, ms: number): unknown;
  clearTimer(handle: unknown): void;
  // Milliseconds from any fixed point.
  now(): number;
}

interface Item extends NarrationPhrase {
  href: string;
  fragment: string;
  document: number;
  escape: number | null;
}

// Phrases closer than this in the same file are one run of sound.
const kJoin = 0.05;
// An element paused just as its sound started may stay silent when played
// again: a clip paused less than kSettled seconds into the element's sound
// resumes in a fresh element, and a resumed element whose clock has moved
// less than kStallMoved seconds (at 1x) kStallMs after Play is replaced by
// a fresh one.
const kSettled = 0.5;
const kStallMs = 700;
const kStallMoved = 0.2;
// A clip whose clock stands still this long while it plays (the engine's
// pipeline stalled on a loaded machine, its end never reported) goes on in
// a fresh element, at most kFreshTries times for one phrase.
const kStoodStillMs = 3000;
const kFreshTries = 2;

// Lets go of an element's file.
function release(audio: NarrationAudio): void {
  audio.pause();
  audio.removeAttribute('src');
  audio.load();
}

function fragmentOf(text: string): { href: string; fragment: string } {
  const hash = text.indexOf('#');
  const raw = hash < 0 ? '' : text.slice(hash + 1);
  let fragment = raw;
  try {
    fragment = decodeURIComponent(raw);
  } catch {
    // kept as written
  }
  return { href: hash < 0 ? text : text.slice(0, hash), fragment };
}

// Whether the element ends before the point (node, offset).
function endsBefore(el: Element, node: Node, offset: number): boolean {
  if (el === node || el.contains(node)) return false;
  if (node.contains(el)) {
    let child: Node = el;
    while (child.parentNode !== node) child = child.parentNode!;
    return Array.prototype.indexOf.call(node.childNodes, child) < offset;
  }
  return !!(el.compareDocumentPosition(node) & Node.DOCUMENT_POSITION_FOLLOWING);
}

// For each sequence of a document, whether it or a sequence around it has
// a type in `skipped`.
function skippedSequences(sequences: NarrationSequence[] | undefined, skipped: Set<string>): boolean[] {
  const out: boolean[] = [];
  (sequences ?? []).forEach((s, i) => {
    const parent = typeof s.parent === 'number' && s.parent < i ? out[s.parent]! : false;
    out.push(parent || s.types.some((t) => skipped.has(t)));
  });
  return out;
}

export class NarrationPlayer {
  private readonly items: Item[] = [];
  private readonly byText = new Map<string, number>();
  private index = -1;
  private rate = 1;
  private skipped = new Set<string>();
  // By document, which of its sequences are skipped.
  private skippedIn: boolean[][] = [];
  // The audio files that would not play, and the file each element was given.
  private readonly badAudio = new Set<string>();
  private readonly fileOf = new WeakMap<NarrationAudio, string>();
  private state: NarrationState = 'stopped';
  private timer: unknown = null;
  // Every start, pause and stop moves it on: what an earlier one still
  // awaits is dropped.
  private generation = 0;
  private active: { element: Element; doc: Document; kept: Element | null } | null = null;
  private audio: NarrationAudio;
  private loadedSrc = '';
  // Where the element's sound first started, once it has.
  private soundedFrom: number | null = null;
  // Called once the element knows its file's length (or cannot load it).
  private metadataKnown: (() => void) | null = null;
  // The place of the phrase whose sound is starting.
  private starting: NarrationPlace | null = null;
  // The start (generation) whose phrase the element sounds: an end the
  // element reports while the next phrase is being started is the end of
  // the phrase before, already taken.
  private sounded = -1;
  // Whether the element may still read its place from before the seek the
  // player asked of it, and where its clock was last seen to move (and
  // when), and the fresh elements tried for the phrase.
  private seekPending = false;
  private moved: { time: number; at: number } | null = null;
  private freshTries = 0;
  // A pause whose reader went elsewhere since: Play goes on from the page
  // shown, not from the phrase paused.
  private pausedElsewhere = false;

  constructor(
    private readonly narration: Narration,
    // A new audio element, for each file.
    private readonly newAudio: () => NarrationAudio,
    private readonly host: NarrationHost,
  ) {
    narration.documents.forEach((doc, d) => {
      const base = this.items.length;
      for (const phrase of doc.phrases) {
        const { href, fragment } = fragmentOf(phrase.text);
        const escape = typeof phrase.escape_to === 'number' ? base + phrase.escape_to : null;
        this.byText.set(phrase.text, this.items.length);
        this.items.push({ ...phrase, href, fragment, document: d, escape });
      }
    });
    this.audio = this.listened(newAudio());
  }

  // The element with the player's listeners; what an element no longer
  // played reports is ignored.
  private listened(audio: NarrationAudio): NarrationAudio {
    const current = () => audio === this.audio;
    audio.addEventListener('ended', () => current() && this.sounding() && this.sounded === this.generation && this.finished(this.generation));
    // The engine may start the sound before play()'s promise settles.
    audio.addEventListener('playing', () => current() && this.started(this.generation));
    audio.addEventListener('error', () => {
      if (!current()) return;
      this.metadataArrived();
      const file = this.fileOf.get(audio);
      if (this.state !== 'stopped' && file !== undefined) this.passOver(file);
    });
    audio.addEventListener('loadedmetadata', () => current() && this.metadataArrived());
    return audio;
  }

  // Plays `url` from now on, in an element of its own (a fresh one even
  // for the same file when `fresh`).
  private load(url: string, fresh = false): void {
    if (this.loadedSrc || fresh) {
      const old = this.audio;
      this.audio = this.listened(this.newAudio());
      release(old);
    }
    this.audio.src = url;
    this.loadedSrc = url;
    this.fileOf.set(this.audio, this.items[this.index]?.audio ?? '');
    this.soundedFrom = null;
  }

  // An audio file that is not one the engine plays: its phrases are passed
  // over and the narration goes on with the next phrase of another file.
  // Nothing left to play ends the narration with the failure.
  private passOver(file: string): void {
    if (this.badAudio.has(file)) return;
    this.badAudio.add(file);
    console.debug(`[narration] ${file} could not be played: its phrases are passed over`);
    // A pause stays a pause; Play goes on past the file.
    if (!this.sounding() || this.items[this.index]?.audio !== file) return;
    const next = this.playable(this.index + 1, 1);
    if (next >= this.items.length) return this.fail('The narration’s audio could not be played.', kNarrationUnplayable);
    void this.playAt(next);
  }

  private metadataArrived(): void {
    const known = this.metadataKnown;
    this.metadataKnown = null;
    known?.();
  }

  // A seek made before the element knows its file is lost.
  private async metadata(): Promise<void> {
    if (this.audio.readyState >= 1) return;
    this.metadataArrived();
    await new Promise<void>((resolve) => (this.metadataKnown = resolve));
  }

  get phraseCount(): number {
    return this.items.length;
  }

  // The phrase index of an element the reader clicked in a section, or of
  // the nearest element around it that is a phrase.
  phraseAt(sectionHref: string, element: Element | null): number | null {
    for (let el = element; el; el = el.parentElement) {
      const id = el.getAttribute('id');
      if (!id) continue;
      const hit = this.items.findIndex((item) => item.href === sectionHref && item.fragment === id);
      if (hit >= 0) return hit;
    }
    return null;
  }

  async command(c: NarrationCommand): Promise<void> {
    switch (c.kind) {
      case 'play':
        return this.playAt(await this.startIndex(c.from));
      case 'pause':
        return this.pause();
      case 'resume':
        if (this.state !== 'paused') return;
        if (this.pausedElsewhere) return this.playAt(await this.startIndex('page'));
        return this.playAt(Math.max(0, this.index), true);
      case 'step':
        return this.playAt(this.stepIndex(c.direction, c.unit), false, c.direction === 'previous' ? -1 : 1);
      case 'escape': {
        const escape = this.items[this.index]?.escape;
        return this.playAt(escape ?? this.index + 1);
      }
      case 'speed':
        this.rate = playedRate(c.rate);
        this.audio.playbackRate = this.rate;
        if (this.sounding()) this.watchEnd(this.generation);
        return;
      case 'skip':
        this.skipped = new Set(c.types);
        this.skippedIn = this.narration.documents.map((d) => skippedSequences(d.sequences, this.skipped));
        return;
      case 'follow':
        return this.follow();
      case 'stop':
        return this.stop();
    }
  }

  // A sounding narration goes on from the first phrase of the page now
  // shown (the phrase sounding goes on when it is that phrase), and pauses
  // when the page has no narration; a paused one lets go of the phrase
  // paused. Play then starts from the page.
  private async follow(): Promise<void> {
    if (this.state !== 'paused' && !this.sounding()) return;
    const page = this.host.pageStart();
    const at = this.state === 'paused' || !page ? null : await this.phraseOfPage(page);
    if (this.state === 'paused' || at === null) {
      this.pause();
      this.pausedElsewhere = true;
      this.unmark();
      return;
    }
    // A pause or stop meanwhile comes first.
    if (!this.sounding() || at === this.index) return;
    console.debug('[narration] the reader went elsewhere: the narration follows');
    return this.playAt(at);
  }

  // The first phrase from `i` on, in the direction of travel, whose types
  // are not skipped and whose file plays (the phrase count when none is).
  private playable(i: number, direction: 1 | -1): number {
    let at = i;
    while (at >= 0 && at < this.items.length && this.isSkipped(this.items[at]!)) at += direction;
    return at < 0 ? 0 : at;
  }

  // Plays from phrase `i` on: a phrase whose types are skipped is passed
  // over in the direction of travel. A resume goes on from the place paused
  // in the element paused; `stalled` when that element did not start, in a
  // fresh one.
  async playAt(i: number, resuming = false, direction: 1 | -1 = 1, stalled = false): Promise<void> {
    const generation = ++this.generation;
    this.cancelTimer();
    this.pausedElsewhere = false;
    const at = this.playable(i, direction);
    if (at >= this.items.length) return this.complete();
    const item = this.items[at]!;
    const previous = this.items[this.index];
    this.index = at;
    this.moved = null;
    if (!stalled) this.freshTries = 0;
    // With debug logging each step of a start joins the log: a start that
    // never sounds shows where it waits (the page, the file or the engine).
    console.debug(`[narration] to ${item.text}${resuming ? ' (resuming)' : ''}`);
    const place = await this.mark(at);
    if (generation !== this.generation) return;
    const url = await this.host.audioURL(item.audio).catch(() => null);
    if (generation !== this.generation) return;
    if (!url) return this.fail(`the narration’s audio ${item.audio} is missing from the book`, kNarrationAudioMissing);
    const paused = this.audio.currentTime;
    const resumeHere = resuming && previous === item && this.loadedSrc === url && paused >= item.begin && paused < (item.end ?? Infinity);
    const settled = this.soundedFrom !== null && paused - this.soundedFrom >= kSettled;
    stalled ||= resumeHere && !settled;
    const again = resumeHere && !stalled;
    if (this.loadedSrc !== url || (resumeHere && stalled)) this.load(url, stalled);
    const from = resumeHere ? paused : item.begin;
    if (!again) {
      if (from > 0) {
        await this.metadata();
        if (generation !== this.generation) return;
      }
      this.audio.currentTime = from;
      this.seekPending = true;
    }
    this.audio.playbackRate = this.rate;
    this.starting = place;
    this.setState('buffering', place);
    // The clip's end is watched from now: the sound may start before the
    // promise settles.
    this.watchEnd(generation);
    if (again) this.watchStall(generation, from);
    this.sounded = generation;
    try {
      await this.audio.play();
    } catch (error) {
      if (generation !== this.generation) return;
      // A file the engine cannot play is passed over; any other refusal ends the narration.
      if ((error as { name?: unknown } | null)?.name === 'NotSupportedError') return this.passOver(item.audio);
      this.fail(error instanceof Error ? error.message : String(error), kNarrationUnplayable);
      return;
    }
    this.started(generation);
  }

  // Plays the resumed clip again in a fresh element if the one resumed
  // has hardly moved from the place paused.
  private watchStall(generation: number, from: number): void {
    const audio = this.audio;
    this.host.setTimer(() => {
      if (generation !== this.generation || audio !== this.audio || !this.sounding() || audio.currentTime > from + kStallMoved * this.rate) return;
      void this.playAt(this.index, true, 1, true);
    }, kStallMs);
  }

  private sounding(): boolean {
    return this.state === 'playing' || this.state === 'buffering';
  }

  private started(generation: number): void {
    if (generation !== this.generation || this.state !== 'buffering') return;
    this.soundedFrom ??= this.audio.currentTime;
    this.setState('playing', this.starting);
  }

  private isSkipped(item: Item): boolean {
    if (this.badAudio.has(item.audio)) return true;
    if (typeof item.sequence === 'number' && this.skippedIn[item.document]?.[item.sequence]) return true;
    return !!item.types?.some((t) => this.skipped.has(t));
  }

  private async startIndex(from: NarrationStart): Promise<number> {
    if (from === 'start') return 0;
    if (from !== 'page') return this.byText.get(from.text) ?? 0;
    const page = this.host.pageStart();
    if (!page) return 0;
    const here = await this.phraseOfPage(page);
    if (here !== null) return here;
    // A section without narration: the next narrated one.
    const later = this.items.findIndex((item) => (this.host.sectionIndexOf(item.href) ?? -1) > page.index);
    return later < 0 ? 0 : later;
  }

  // The first phrase whose element does not end before the page starts, in
  // the page's section; null when the section has no narration.
  private async phraseOfPage(page: { index: number; range: Range }): Promise<number | null> {
    const first = this.items.findIndex((item) => this.host.sectionIndexOf(item.href) === page.index);
    if (first < 0) return null;
    const doc = await this.host.sectionDocument(page.index);
    if (!doc) return first;
    for (let i = first; i < this.items.length && this.host.sectionIndexOf(this.items[i]!.href) === page.index; i++) {
      const el = doc.getElementById(this.items[i]!.fragment);
      if (el && !endsBefore(el, page.range.startContainer, page.range.startOffset)) return i;
    }
    return first;
  }

  private stepIndex(direction: 'previous' | 'next', unit: 'phrase' | 'section'): number {
    const here = Math.max(0, this.index);
    if (unit === 'phrase') return direction === 'next' ? here + 1 : here - 1;
    const doc = this.items[here]?.document ?? 0;
    const target = direction === 'next' ? doc + 1 : doc - 1;
    if (target < 0) return 0;
    const i = this.items.findIndex((item) => item.document === target);
    return i < 0 ? this.items.length : i;
  }

  // Keeps the clip's end: checks again as the end draws near, and pauses at
  // it (or runs on into the next phrase when that continues the sound).
  private watchEnd(generation: number): void {
    this.cancelTimer();
    const item = this.items[this.index];
    if (!item) return;
    const now = this.audio.currentTime;
    // A seek the engine has not made yet still reads the old place; once
    // the clock has been seen in the clip, a place past its end is past it
    // (a check made late on a loaded machine), not a seek.
    const outside = now < item.begin - 0.1 || (item.end !== null && now > item.end + 0.25);
    if (!outside) this.seekPending = false;
    const seeking = outside && this.seekPending;
    const left = seeking ? 0.05 : item.end === null ? 0.25 : (item.end - now) / this.rate;
    if (!seeking && item.end !== null && left <= 0.005) return this.finished(generation);
    if (this.stoodStill(now)) return this.goOnFresh(now);
    this.timer = this.host.setTimer(() => {
      this.timer = null;
      if (generation === this.generation && this.sounding()) this.watchEnd(generation);
    }, Math.min(250, Math.max(4, left * 1000 - 8)));
  }

  // Whether the clock of the element playing has stood still at `now` for
  // kStoodStillMs.
  private stoodStill(now: number): boolean {
    if (this.state !== 'playing' || this.audio.paused) return false;
    const at = this.host.now();
    if (!this.moved || Math.abs(now - this.moved.time) > 0.01) {
      this.moved = { time: now, at };
      return false;
    }
    return at - this.moved.at >= kStoodStillMs;
  }

  // The clip goes on from `now` in a fresh element (from its start when
  // the clock stood outside it); past kFreshTries the narration fails.
  private goOnFresh(now: number): void {
    if (this.freshTries >= kFreshTries) return this.fail('The narration’s audio could not be played.', kNarrationUnplayable);
    this.freshTries += 1;
    console.debug(`[narration] the sound stood still at ${now.toFixed(2)} s: it goes on in a fresh element`);
    void this.playAt(this.index, true, 1, true);
  }

  private finished(generation: number): void {
    if (generation !== this.generation) return;
    // A clip played to its end before the engine said it had started (under
    // load its play() and its 'playing' come late) did sound: it is reported
    // as played, so that its place is kept before the next one starts.
    this.started(generation);
    const item = this.items[this.index]!;
    const next = this.playable(this.index + 1, 1);
    const following = this.items[next];
    const runsOn = following && item.end !== null && following.audio === item.audio && Math.abs(following.begin - item.end) <= kJoin;
    if (!runsOn) this.audio.pause();
    if (!following) return this.complete();
    if (!runsOn) {
      void this.playAt(next);
      return;
    }
    // The same sound goes on: only the highlight moves.
    const moved = ++this.generation;
    this.sounded = moved;
    this.index = next;
    void this.mark(next).then((place) => {
      if (moved !== this.generation) return;
      this.setState('playing', place);
      this.watchEnd(moved);
    });
  }

  // Puts the highlight on phrase `i`'s element and shows it.
  private async mark(i: number): Promise<NarrationPlace | null> {
    const item = this.items[i]!;
    const index = this.host.sectionIndexOf(item.href);
    this.unmark();
    if (index === null) return null;
    const doc = await this.host.sectionDocument(index);
    const element = doc?.getElementById(item.fragment) ?? null;
    if (!doc || !element) return { text: item.text, sectionIndex: index, cfi: null };
    const activeClass = this.narration.active_class ?? kOwnActiveClass;
    if (!doc.getElementById(kOwnStyleId)) {
      const style = doc.createElementNS(doc.documentElement.namespaceURI ?? 'http://www.w3.org/1999/xhtml', 'style');
      style.id = kOwnStyleId;
      style.textContent = `${this.narration.active_class ? '' : kOwnStyle}\n${keptBoxStyle(activeClass)}`;
      (doc.head ?? doc.documentElement).append(style);
    }
    const kept = keptHeadingAtEnd(element);
    (kept as HTMLElement | null)?.style?.setProperty(kBehindProperty, colourBehind(element));
    element.classList.add(activeClass);
    if (this.narration.playback_active_class) {
      keepPlaybackClassColours(doc, this.narration.playback_active_class);
      doc.documentElement.classList.add(this.narration.playback_active_class);
    }
    this.active = { element, doc, kept };
    await this.host.show(index, element);
    return { text: item.text, sectionIndex: index, cfi: this.host.cfiOf(index, element) };
  }

  private unmark(): void {
    const a = this.active;
    if (!a) return;
    a.element.classList.remove(this.narration.active_class ?? kOwnActiveClass);
    (a.kept as HTMLElement | null)?.style?.removeProperty(kBehindProperty);
    if (this.narration.playback_active_class) a.doc.documentElement.classList.remove(this.narration.playback_active_class);
    this.active = null;
  }

  private placeOf(i: number): NarrationPlace | null {
    const item = this.items[i];
    if (!item) return null;
    const index = this.host.sectionIndexOf(item.href);
    if (index === null) return null;
    const element = this.active?.element ?? null;
    return { text: item.text, sectionIndex: index, cfi: element ? this.host.cfiOf(index, element) : null };
  }

  private pause(): void {
    if (this.state !== 'playing' && this.state !== 'buffering') return;
    ++this.generation;
    this.cancelTimer();
    this.audio.pause();
    // The document is no longer being played; the element read stays marked.
    if (this.active && this.narration.playback_active_class) this.active.doc.documentElement.classList.remove(this.narration.playback_active_class);
    this.setState('paused', this.placeOf(this.index));
  }

  private stop(): void {
    ++this.generation;
    this.cancelTimer();
    this.audio.pause();
    const place = this.placeOf(this.index);
    this.unmark();
    this.setState('stopped', place);
  }

  private complete(): void {
    ++this.generation;
    this.cancelTimer();
    this.audio.pause();
    this.unmark();
    this.setState('completed', null);
  }

  // Reports the failure by its code, with its message for the log.
  private fail(message: string, code: string): void {
    ++this.generation;
    this.cancelTimer();
    this.audio.pause();
    this.state = 'failed';
    console.debug(`[narration] failed: ${message}`);
    this.host.report('failed', this.placeOf(this.index), { code, message });
  }

  private setState(state: NarrationState, place: NarrationPlace | null): void {
    this.state = state;
    console.debug(`[narration] ${state} ${place?.text ?? ''} at ${this.audio.currentTime.toFixed(2)} s`);
    this.host.report(state, place);
  }

  private cancelTimer(): void {
    if (this.timer !== null) this.host.clearTimer(this.timer);
    this.timer = null;
  }
}
