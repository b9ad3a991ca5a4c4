// Footnotes whose numbered anchors carry no links ("noteBack_3" in the text,
// "note_3" before the note, both without href): the references and the
// notes are paired, in the same section or the neighbouring one, and get
// links to each other. Anything that does not follow the pattern exactly is
// left alone.

export const RECOVERED_NOTE_ATTRIBUTE = 'data-brindlequay-recovered-note';
const MAX_ANCHORS = 256;
const MAX_SECTION_BYTES = 131_072;
const KEPT_SUMMARIES = 8;
const ANCHOR_ID = /^(noteBack_|note_)([1-9][0-9]{0,3})$/;

export interface AnchorSummary {
  references: string[];
  notes: string[];
}

const EMPTY: AnchorSummary = { references: [], notes: [] };

// No text and no image or line break stands in the paragraph before the
// anchor.
function beforeAnchorIsBlank(paragraph: Element, anchor: Element): boolean {
  const walk = (node: Node): boolean | null => {
    for (let child = node.firstChild; child; child = child.nextSibling) {
      if (child === anchor) return true;
      if (child.nodeType === 3 && (child.textContent ?? '').trim() !== '') return false;
      if (child.nodeType === 1) {
        if ((child as Element).matches('img, svg, br')) return false;
        const inner = walk(child);
        if (inner !== null) return inner;
      }
    }
    return null;
  };
  return walk(paragraph) === true;
}

function isSuperscripted(anchor: Element): boolean {
  return !!anchor.closest('sup, .super, .sup') || !!anchor.querySelector('sup');
}

export function summarizeFootnoteAnchors(doc: Document): AnchorSummary {
  const anchors = Array.from(doc.querySelectorAll('a[id^="noteBack_"], a[id^="note_"]'));
  if (anchors.length === 0 || anchors.length > MAX_ANCHORS) return EMPTY;
  if (anchors.some((a) => (a.getAttribute('href') ?? '').trim() !== '')) return EMPTY;
  const summary: AnchorSummary = { references: [], notes: [] };
  let noteParent: Element | null = null;
  for (const anchor of anchors) {
    const match = ANCHOR_ID.exec(anchor.id);
    if (!match) return EMPTY;
    const number = match[2];
    if ((anchor.textContent ?? '').trim() !== `[${number}]`) return EMPTY;
    if (doc.querySelectorAll(`[id="${anchor.id}"]`).length !== 1) return EMPTY;
    if (match[1] === 'noteBack_') {
      if (!isSuperscripted(anchor)) return EMPTY;
      summary.references.push(number);
      continue;
    }
    const paragraph = anchor.closest('p');
    const parent = paragraph?.parentElement;
    if (!paragraph || !parent) return EMPTY;
    const text = (paragraph.textContent ?? '').trim();
    if (!text.startsWith(`[${number}]`) || text.length <= number.length + 2) return EMPTY;
    if (!beforeAnchorIsBlank(paragraph, anchor)) return EMPTY;
    if (noteParent && noteParent !== parent) return EMPTY;
    noteParent = parent;
    summary.notes.push(number);
  }
  return summary;
}

export function listsMatch(a: string[], b: string[]): boolean {
  return a.length >= 2 && a.length === b.length && a.every((n, i) => n === b[i]);
}

// The address of the anchor `id` in the section at `href`.
export function noteLink(href: string, id: string): string {
  return `/${href.split('/').map(encodeURIComponent).join('/')}#${id}`;
}

export interface SpineSection {
  href: string;
  size: number;
  scripted: boolean;
}

const fits = (s: SpineSection | undefined): s is SpineSection =>
  !!s && !s.scripted && typeof s.size === 'number' && s.size > 0 && s.size <= MAX_SECTION_BYTES;

export class FootnoteLinkRepair {
  private readonly index = new Map<string, number | null>();
  private readonly kept = new Map<string, AnchorSummary>();
  private readonly reading = new Map<string, Promise<AnchorSummary>>();

  constructor(
    private readonly spine: SpineSection[],
    private readonly loadDocument: (href: string) => Promise<Document>,
  ) {
    spine.forEach((section, i) => this.index.set(section.href, this.index.has(section.href) ? null : i));
  }

  private remember(href: string, summary: AnchorSummary): void {
    this.kept.delete(href);
    this.kept.set(href, summary);
    while (this.kept.size > KEPT_SUMMARIES) this.kept.delete(this.kept.keys().next().value!);
  }

  async neighbour(i: number): Promise<AnchorSummary> {
    const section = this.spine[i];
    if (!section || this.index.get(section.href) !== i || !fits(section)) return EMPTY;
    const kept = this.kept.get(section.href);
    if (kept) return kept;
    let pending = this.reading.get(section.href);
    if (!pending) {
      pending = this.loadDocument(section.href)
        .then(summarizeFootnoteAnchors, () => EMPTY)
        .then((summary) => {
          this.remember(section.href, summary);
          this.reading.delete(section.href);
          return summary;
        });
      this.reading.set(section.href, pending);
    }
    return pending;
  }

  async repair(doc: Document, href: string): Promise<void> {
    const i = this.index.get(href);
    if (i === undefined || i === null || !fits(this.spine[i])) return;
    const own = summarizeFootnoteAnchors(doc);
    this.remember(href, own);
    if (own.references.length < 2 && own.notes.length < 2) return;
    const same = listsMatch(own.references, own.notes);
    let next = own;
    let prev = own;
    if (!same) {
      if (own.references.length && own.notes.length) return;
      next = own.references.length ? await this.neighbour(i + 1) : EMPTY;
      prev = own.notes.length ? await this.neighbour(i - 1) : EMPTY;
    }
    if (listsMatch(own.references, next.notes) && (same || next.references.length === 0)) {
      const target = same ? href : this.spine[i + 1].href;
      for (const n of own.references) doc.getElementById(`noteBack_${n}`)?.setAttribute('href', noteLink(target, `note_${n}`));
    }
    if (listsMatch(prev.references, own.notes) && (same || prev.notes.length === 0)) {
      const target = same ? href : this.spine[i - 1].href;
      for (const n of own.notes) {
        const anchor = doc.getElementById(`note_${n}`);
        anchor?.setAttribute('href', noteLink(target, `noteBack_${n}`));
        anchor?.setAttribute(RECOVERED_NOTE_ATTRIBUTE, '');
      }
    }
  }
}

const STOPS = 'h1, h2, h3, h4, h5, h6, hr, nav';

// The elements that hold the note's text of a repaired note anchor: its
// paragraph and the elements after it up to the next note, heading, rule
// or navigation.
export function repairedNoteElements(anchor: Element): Element[] | null {
  if (!anchor.hasAttribute(RECOVERED_NOTE_ATTRIBUTE)) return null;
  const paragraph = anchor.closest('p');
  if (!paragraph) return null;
  const elements: Element[] = [paragraph];
  for (let el = paragraph.nextElementSibling; el; el = el.nextElementSibling) {
    if (el.matches(STOPS) || el.matches(`[${RECOVERED_NOTE_ATTRIBUTE}]`) || el.querySelector(`[${RECOVERED_NOTE_ATTRIBUTE}]`)) break;
    elements.push(el);
  }
  return elements;
}

export function repairedNoteRange(anchor: Element): Range | null {
  const elements = repairedNoteElements(anchor);
  if (!elements) return null;
  const range = anchor.ownerDocument.createRange();
  range.setStartBefore(elements[0]);
  range.setEndAfter(elements[elements.length - 1]);
  return range;
}
