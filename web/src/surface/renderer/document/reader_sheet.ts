// A style element of the reader's own, put last in a document's head, whose
// rules stand over those of the book's sheets.

// A selector's start that weighs more than any selector of a book's rule
// (four ids' weight).
export const OVER_ANY_BOOK_RULE = ':root:not(#bq#bq#bq#bq)';

export function addReaderSheet(doc: Document, attribute: string, css: string): void {
  const style = doc.createElementNS(doc.documentElement.namespaceURI, 'style');
  style.setAttribute(attribute, '');
  style.textContent = css;
  (doc.head ?? doc.getElementsByTagName('head')[0] ?? doc.documentElement).appendChild(style);
}
