// Cuts the open book into the passages that read-aloud asks for, as SSML
// with one mark per sentence (foliate's TTS), and finds a sentence again by
// its mark to highlight it.
//
// foliate names the marks of a passage 0, 1, 2 …, so the same names come
// back in every passage. Each mark is renamed here to the CFI of its
// sentence: one name then says which sentence it is in the whole book, the
// highlight needs no table of the passages handed out, and a mark saved as
// reading progress still finds its sentence after a restart.
import { TTS } from 'foliate-js/tts.js';
import { collapse } from './epub_cfi';
import type { ReadAloudAnchor, ReadAloudCut, ReadAloudPassage } from '../protocol';
import { speechTextWalker } from './speech_text_walker';

// What the cutter needs of the view: sections, their documents and CFIs.
export interface CutterHost {
  sectionCount(): number;
  // The section's document, loading (and showing) the section when needed.
  sectionDocument(index: number): Promise<Document | null>;
  currentSection(): number | null;
  // The start of the page shown, when it lies in that section.
  pageStart(index: number): Range | null;
  cfiOf(index: number, range: Range): string;
  rangeOf(cfi: string, doc: Document): Range | null;
}

const kSsmlNs = 'http://www.w3.org/2001/10/synthesis';

// Renames every mark of the SSML with `rename` (old name to new name); a
// mark that `rename` gives null for keeps its name.
export function renameMarks(ssml: string, rename: (name: string) => string | null): string {
  const doc = new DOMParser().parseFromString(ssml, 'application/xml');
  if (doc.getElementsByTagName('parsererror').length) return ssml;
  const marks = [...doc.getElementsByTagNameNS(kSsmlNs, 'mark'), ...doc.getElementsByTagNameNS(null, 'mark')];
  for (const mark of marks) {
    const name = mark.getAttribute('name');
    if (name === null) continue;
    const next = rename(name);
    if (next !== null) mark.setAttribute('name', next);
  }
  return new XMLSerializer().serializeToString(doc);
}

// The names of the marks in the SSML, in order.
export function markNames(ssml: string): string[] {
  return [...ssml.matchAll(/<(?:[\w-]+:)?mark\b[^>]*\bname="([^"]*)"/g)].map((m) => m[1]!);
}

// Whether the SSML has a sentence with words in it.
const hasSpeech = (ssml: string) => markNames(ssml).length > 0 && /\S/.test(ssml.replace(/<[^>]*>/g, ''));

// The first passage from `first` on, stepping with `step`, that has
// something to speak. A passage of markup, white space or unspoken content
// alone (a figure without text before a column's paragraphs) is passed
// over: only the section's end ends the section.
function spokenPassage(first: string | undefined, step: () => string | undefined): string | undefined {
  let ssml = first;
  while (ssml !== undefined && !hasSpeech(ssml)) ssml = step();
  return ssml;
}

function validTag(tag: string | null): boolean {
  if (!tag) return false;
  try {
    return Intl.getCanonicalLocales(tag).length === 1;
  } catch {
    return false;
  }
}

// foliate cuts sentences with Intl.Segmenter in the language of the text,
// which throws on a tag that is not BCP 47 (pandoc writes the locale "C")
// and on none at all. Tags that are not valid are dropped, and the root
// gets `fallback` when it has no valid one, so that every passage has a
// language to cut by. The book's valid tags stay as they are.
export function repairLanguageTags(doc: Document, fallback: string): void {
  const root = doc.documentElement;
  // By qualified name: `xml:lang` is the attribute of that name whatever
  // namespace the parser gave it.
  const names = ['lang', 'xml:lang'];
  for (const el of [root, ...doc.getElementsByTagName('*')]) {
    for (const name of names) if (el.hasAttribute(name) && !validTag(el.getAttribute(name))) el.removeAttribute(name);
  }
  if (!names.some((name) => validTag(root.getAttribute(name)))) root.setAttribute('lang', validTag(fallback) ? fallback : 'en');
}

export class ReadAloudCutter {
  private tts: TTS | null = null;
  private ttsSection: number | null = null;
  // The range foliate reports through its highlight callback while a mark
  // is looked up (null outside such a lookup).
  private captured: Range | null = null;
  private capturing = false;

  constructor(
    private readonly host: CutterHost,
    private readonly log: (line: string) => void = (line) => console.warn(line),
  ) {}

  // The passage that `mode` asks for, or the end met on the way. A section
  // that fails to be cut ends there, with the failure logged: reading goes
  // on with the next section instead of taking the failure for the end of
  // the book.
  async cut(mode: 'from_current' | 'next' | 'previous', anchor: ReadAloudAnchor | null): Promise<ReadAloudCut> {
    const index = mode === 'from_current' ? (anchor?.section_index ?? this.host.currentSection()) : (this.ttsSection ?? this.host.currentSection());
    return this.guarded(index, () => this.cutIn(mode, anchor));
  }

  // The first or last passage of the section beside `from`.
  enterSection(direction: 'previous' | 'next', entry: 'start' | 'end', from: number): Promise<ReadAloudCut> {
    return this.guarded(from + (direction === 'next' ? 1 : -1), () => this.enter(direction, entry, from));
  }

  private async guarded(index: number | null, run: () => Promise<ReadAloudCut>): Promise<ReadAloudCut> {
    try {
      return await run();
    } catch (error) {
      this.log(`read-aloud: section ${index ?? '?'} could not be cut: ${error instanceof Error ? error.message : String(error)}`);
      this.tts = null;
      this.ttsSection = null;
      return index === null || index < 0 || index >= this.host.sectionCount() ? { end: 'book' } : { end: 'section', sectionIndex: index };
    }
  }

  private async cutIn(mode: 'from_current' | 'next' | 'previous', anchor: ReadAloudAnchor | null): Promise<ReadAloudCut> {
    if (mode === 'from_current') return this.fromCurrent(anchor);
    const index = this.ttsSection ?? this.host.currentSection();
    if (index === null) return { end: 'book' };
    const tts = await this.ttsFor(index);
    if (!tts) return { end: 'section', sectionIndex: index };
    const step = mode === 'next' ? () => tts.next() : () => tts.prev();
    return this.passage(index, spokenPassage(step(), step));
  }

  private async enter(direction: 'previous' | 'next', entry: 'start' | 'end', from: number): Promise<ReadAloudCut> {
    const index = from + (direction === 'next' ? 1 : -1);
    if (index < 0 || index >= this.host.sectionCount()) return { end: 'book' };
    const tts = await this.ttsFor(index, true);
    if (!tts) return { end: 'section', sectionIndex: index };
    const next = () => tts.next();
    if (entry === 'start') return this.passage(index, spokenPassage(tts.start(), next));
    let last: string | undefined;
    for (let ssml = next(); ssml !== undefined; ssml = next()) last = ssml;
    // Stepping back past empty passages leaves foliate's place on the
    // passage read, so that the next step back reads the one before it.
    const prev = () => tts.prev();
    return this.passage(index, spokenPassage(last, prev));
  }

  private async fromCurrent(anchor: ReadAloudAnchor | null): Promise<ReadAloudCut> {
    const index = anchor?.section_index ?? this.host.currentSection();
    if (index === null || index >= this.host.sectionCount()) return { end: 'book' };
    const tts = await this.ttsFor(index, true);
    if (!tts) return { end: 'section', sectionIndex: index };
    const doc = tts.doc as Document;
    const at = anchor?.locator ? this.host.rangeOf(anchor.locator, doc) : anchor ? null : this.host.pageStart(index);
    let ssml: string | undefined;
    try {
      ssml = at ? tts.from(at) : tts.start();
    } catch {
      // foliate finds no passage after a place past the section's text.
      ssml = undefined;
    }
    return this.passage(index, spokenPassage(ssml, () => tts.next()));
  }

  private async ttsFor(index: number, fresh = false): Promise<TTS | null> {
    const doc = await this.host.sectionDocument(index);
    if (!doc?.body) return null;
    if (fresh || !this.tts || this.tts.doc !== doc || this.ttsSection !== index) {
      repairLanguageTags(doc, globalThis.navigator?.language ?? 'en');
      this.tts = new TTS(doc, speechTextWalker, (range: Range) => this.capturing && (this.captured = range), 'sentence');
      this.ttsSection = index;
    }
    return this.tts;
  }

  private rangeOfMark(name: string): Range | null {
    this.capturing = true;
    this.captured = null;
    try {
      this.tts?.setMark(name);
      return this.captured;
    } finally {
      this.capturing = false;
      this.captured = null;
    }
  }

  private passage(index: number, ssml: string | undefined): ReadAloudCut {
    if (!ssml || !hasSpeech(ssml)) return { end: 'section', sectionIndex: index };
    let locator: string | null = null;
    const renamed = renameMarks(ssml, (name) => {
      const range = this.rangeOfMark(name);
      if (!range) return null;
      const cfi = this.host.cfiOf(index, range);
      locator ??= collapse(cfi);
      return cfi;
    });
    const passage: ReadAloudPassage = { ssml: renamed, sectionIndex: index, locator };
    return passage;
  }
}
