// An author as a book's metadata often gives one, "Name <name@host>" or
// "Name (name@host)": the name is what a reader is shown. An author given
// only as an address keeps it.
const kAddress = /\s*[<(]\s*(?:mailto:)?[^\s<>()@]+@[^\s<>()@]+\s*[>)]/gi;

export function authorName(author: string): string {
  const name = author.replace(kAddress, '').trim();
  return name || author;
}
