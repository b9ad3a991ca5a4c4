// A book's package names the language and direction of its metadata, not
// of its documents: a document that declares neither keeps the engine's
// defaults. The view gives every document without them the package's
// language (and that language's direction) when it loads; the marks set
// here, when the document is prepared, say which of the two it did not
// have, so that they are taken off again before its pages are laid out.
const NO_LANG = 'data-brindlequay-no-lang';
const NO_DIR = 'data-brindlequay-no-dir';

// Marks what the document's root leaves undeclared. The view looks at the
// `lang` attribute alone: a root with only `xml:lang` is given a `lang` too,
// which goes again (the root's `xml:lang` stays, and holds for an XHTML
// document whatever `lang` says).
export function markUndeclaredLanguage(doc: Document): void {
  const root = doc.documentElement;
  if (!root || root.localName !== 'html') return;
  if (!root.hasAttribute('lang')) root.setAttribute(NO_LANG, '');
  if (!root.hasAttribute('dir')) root.setAttribute(NO_DIR, '');
}

// Takes off the language and direction given to a document that declared
// neither of its own.
export function dropGivenLanguage(doc: Document): void {
  const root = doc.documentElement;
  if (!root) return;
  if (root.hasAttribute(NO_LANG)) {
    root.removeAttribute('lang');
    root.removeAttribute(NO_LANG);
  }
  if (root.hasAttribute(NO_DIR)) {
    root.removeAttribute('dir');
    root.removeAttribute(NO_DIR);
  }
}
