// Cuts the open book into the passages that read-aloud asks for, as SSML
// with one mark per sentence (speech_marks.ts), and finds a sentence again
// by its mark to highlight it.
//
// The marks of a passage are named 0, 1, 2 …, so the same names come back
// in every passage. Each mark is renamed here to the CFI of its sentence:
// one name then says which sentence it is in the whole book, the highlight
// needs no table of the passages handed out, and a mark saved as reading
// progress still finds its sentence after a restart.
import { collapse } from '../epub_cfi';
import type { ReadAloudAnchor, ReadAloudCut, ReadAloudPassage } from '../../protocol';
import { SpeechMarks } from './speech_marks';
import { speechBlocks } from './speech_text_walker';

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

function validTag(tag: string | null): boolean {
  if (!tag) return false;
  try {
    return Intl.getCanonicalLocales(tag).length === 1;
  } catch {
    return false;
  }
}

// Sentences are cut with Intl.Segmenter in the language of the text, and
// the passage's SSML names that language for the voice: a tag that is not
// BCP 47 (pandoc writes the locale "C") serves neither. Tags that are not
// valid are dropped, and the root gets `fallback` when it has no valid
// one, so that every passage has a language to be cut and spoken in. The
// book's valid tags stay as they are.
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

// The most bytes of SSML the back end takes for a passage.
const kMaxSsmlBytes = 524288;

export class ReadAloudCutter {
  private marks: SpeechMarks | null = null;
  private marksSection: number | null = null;

  constructor(
    private readonly host: CutterHost,
    private readonly log: (line: string) => void = (line) => console.warn(line),
  ) {}

  // The passage that `mode` asks for, or the end met on the way. A section
  // that fails to be cut ends there, with the failure logged: reading goes
  // on with the next section instead of taking the failure for the end of
  // the book.
  async cut(mode: 'from_current' | 'next' | 'previous', anchor: ReadAloudAnchor | null): Promise<ReadAloudCut> {
    const index = mode === 'from_current' ? (anchor?.section_index ?? this.host.currentSection()) : (this.marksSection ?? this.host.currentSection());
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
      this.marks = null;
      this.marksSection = null;
      return index === null || index < 0 || index >= this.host.sectionCount() ? { end: 'book' } : { end: 'section', sectionIndex: index };
    }
  }

  private async cutIn(mode: 'from_current' | 'next' | 'previous', anchor: ReadAloudAnchor | null): Promise<ReadAloudCut> {
    if (mode === 'from_current') return this.fromCurrent(anchor);
    const index = this.marksSection ?? this.host.currentSection();
    if (index === null) return { end: 'book' };
    const marks = await this.marksFor(index);
    if (!marks) return { end: 'section', sectionIndex: index };
    return this.passage(index, mode === 'next' ? marks.next() : marks.prev());
  }

  private async enter(direction: 'previous' | 'next', entry: 'start' | 'end', from: number): Promise<ReadAloudCut> {
    const index = from + (direction === 'next' ? 1 : -1);
    if (index < 0 || index >= this.host.sectionCount()) return { end: 'book' };
    const marks = await this.marksFor(index, true);
    if (!marks) return { end: 'section', sectionIndex: index };
    return this.passage(index, entry === 'start' ? marks.start() : marks.last());
  }

  private async fromCurrent(anchor: ReadAloudAnchor | null): Promise<ReadAloudCut> {
    const index = anchor?.section_index ?? this.host.currentSection();
    if (index === null || index >= this.host.sectionCount()) return { end: 'book' };
    const marks = await this.marksFor(index, true);
    if (!marks) return { end: 'section', sectionIndex: index };
    const at = anchor?.locator ? this.host.rangeOf(anchor.locator, marks.doc) : anchor ? null : this.host.pageStart(index);
    return this.passage(index, at ? marks.from(at) : marks.start());
  }

  // The section's passages; `fresh` reads its text anew, as it is now.
  private async marksFor(index: number, fresh = false): Promise<SpeechMarks | null> {
    const doc = await this.host.sectionDocument(index);
    if (!doc?.body) return null;
    if (fresh || !this.marks || this.marks.doc !== doc || this.marksSection !== index) {
      repairLanguageTags(doc, globalThis.navigator?.language ?? 'en');
      this.marks = new SpeechMarks(doc, speechBlocks);
      this.marksSection = index;
    }
    return this.marks;
  }

  private passage(index: number, ssml: string | undefined): ReadAloudCut {
    if (!ssml) return { end: 'section', sectionIndex: index };
    let locator: string | null = null;
    const renamed = renameMarks(ssml, (name) => {
      const range = this.marks?.rangeOf(name);
      if (!range) return null;
      const cfi = this.host.cfiOf(index, range);
      locator ??= collapse(cfi);
      return cfi;
    });
    // A sentence nested deeper than any book has a CFI as long as its
    // nesting; a passage whose names would not fit keeps its own.
    if (new TextEncoder().encode(renamed).length > kMaxSsmlBytes) {
      this.log(`read-aloud: the marks of a passage in section ${index} are too long to be named by their places`);
      return { ssml, sectionIndex: index, locator };
    }
    const passage: ReadAloudPassage = { ssml: renamed, sectionIndex: index, locator };
    return passage;
  }
}
