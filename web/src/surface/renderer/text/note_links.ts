// A link the book declares a note reference (epub:type "noteref", role
// "doc-noteref") opens its target in a pop-up only when the target is a
// note: an element marked footnote, endnote, rearnote or note (by epub:type
// or by role), or one inside such an element or inside a list of notes
// (footnotes, endnotes, rearnotes; doc-endnotes), or one in a body of notes
// (an FB2 book's later bodies, converted with the class "notesBodyType", or
// a body named "notes"). Only a target in the rendered body can be a note:
// the page's title, anything else in its head, and a title within the body
// (an image's) are no note whatever their marks. Any other target (a heading,
// a passage) is gone to as by a plain link. Links the reader takes
// for notes without such a declaration are not judged here.
const EPUB_NS = 'http://www.idpf.org/2007/ops';
const NOTE_TYPES = ['footnote', 'endnote', 'rearnote', 'note', 'footnotes', 'endnotes', 'rearnotes'];
const NOTE_ROLES = ['doc-footnote', 'doc-endnote', 'note', 'doc-endnotes'];

const words = (value: string | null) => (value ?? '').split(/\s+/).filter((w) => w);
export const types = (el: Element) => words(el.getAttributeNS(EPUB_NS, 'type') ?? el.getAttribute('epub:type'));
export const roles = (el: Element) => words(el.getAttribute('role'));

// Whether the element is one note (not a list of them), by its type or role.
const ONE_NOTE_TYPES = ['footnote', 'endnote', 'rearnote', 'note'];
const ONE_NOTE_ROLES = ['doc-footnote', 'doc-endnote', 'note'];
export const isOneNote = (el: Element) => types(el).some((t) => ONE_NOTE_TYPES.includes(t)) || roles(el).some((r) => ONE_NOTE_ROLES.includes(r));

export function declaresNoteReference(a: Element | null | undefined): boolean {
  return !!a && (types(a).includes('noteref') || roles(a).includes('doc-noteref'));
}

// A body that holds the book's notes.
const isNotesBody = (el: Element) => el.localName === 'body' && (el.classList?.contains('notesBodyType') || el.getAttribute('name') === 'notes');

// Whether the element is shown as text of its page's body: within the body
// and in no title (the marks of a title, as of the head, mean nothing).
export function inRenderedBody(el: Element): boolean {
  const body = el.ownerDocument?.body;
  if (!body || el === body || !body.contains(el)) return false;
  for (let at: Element | null = el; at && at !== body; at = at.parentElement) if (at.localName === 'title') return false;
  return true;
}

export function isNote(target: unknown): boolean {
  // The target comes from a frame of its own: it is no instance of this page's Element.
  const start = typeof target === 'object' && target !== null && 'localName' in target ? (target as Element) : null;
  // The body of notes itself is no note (a link to it goes to the notes),
  // nor is anything outside the body.
  if (!start || !inRenderedBody(start)) return false;
  for (let el: Element | null = start; el; el = el.parentElement) {
    if (types(el).some((t) => NOTE_TYPES.includes(t)) || roles(el).some((r) => NOTE_ROLES.includes(r)) || isNotesBody(el)) return true;
  }
  return false;
}

// Whether the note reference `a` leads to something that is not a note.
export function noteReferenceMissesNote(a: Element | null | undefined, target: unknown): boolean {
  return declaresNoteReference(a) && !isNote(target);
}
