// A footnote the book sets in an aside beside its text (an aside marked
// footnote, endnote, rearnote or note, by epub:type or by role) is read in
// the pop-up its reference opens, not in the running text, where it would
// stand as a paragraph between two of the book's: such an aside that a link
// of its own document points to (from outside the note: its way back does
// not count) is hidden there. One that nothing else in its document points
// to stays in the text, where it can still be read. The note's pop-up page
// marks the note it shows (data-bq-note), which the rule leaves shown.
import { isOneNote } from '../text/note_links';
import { OVER_ANY_BOOK_RULE } from './reader_sheet';

export const RUNNING_NOTE_ATTRIBUTE = 'data-bq-running-note';
const HIDDEN_SELECTOR = `[${RUNNING_NOTE_ATTRIBUTE}]:not([data-bq-note])`;
const HIDDEN = `${OVER_ANY_BOOK_RULE} ${HIDDEN_SELECTOR} { display: none !important; }`;

// Whether the element is a note the page hides from its running text.
export const isHiddenRunningNote = (el: Element) => el.hasAttribute(RUNNING_NOTE_ATTRIBUTE) && el.matches(HIDDEN_SELECTOR);

// The id a link of the document points to, if it points within it.
function targetId(a: Element): string | null {
  const href = a.getAttribute('href');
  if (!href?.startsWith('#') || href.length < 2) return null;
  try {
    return decodeURIComponent(href.slice(1));
  } catch {
    return href.slice(1);
  }
}

// Returns whether it hid any.
export function hideRunningNotes(doc: Document): boolean {
  const body = doc.body;
  if (!body) return false;
  const asides = new Map<string, Element>();
  for (const el of Array.from(body.getElementsByTagName('aside'))) if (el.id && isOneNote(el)) asides.set(el.id, el);
  if (!asides.size) return false;
  const pointed = new Set<Element>();
  for (const a of Array.from(body.getElementsByTagName('a'))) {
    const id = targetId(a);
    const aside = id === null ? undefined : asides.get(id);
    if (aside && !aside.contains(a)) pointed.add(aside);
  }
  if (!pointed.size) return false;
  for (const aside of pointed) aside.setAttribute(RUNNING_NOTE_ATTRIBUTE, '');
  const style = doc.createElementNS(doc.documentElement.namespaceURI, 'style');
  style.textContent = HIDDEN;
  (doc.head ?? doc.documentElement).appendChild(style);
  return true;
}
