// An author as a book's metadata often gives one, "Name <name@host>",
// "Name (name@host)" or, once a converter has taken the brackets away,
// "Name name@host.domain": the name is what a reader is shown. An author
// given only as an address keeps it.
const kAddress = /\s*[<(]\s*(?:mailto:)?[^\s<>()@]+@[^\s<>()@]+\s*[>)]|\s+(?:mailto:)?[^\s<>()@,;]+@[^\s<>()@,;]+\.[^\s<>()@,;]+/gi;

export function authorName(author: string): string {
  const name = author.replace(kAddress, '').trim();
  return name || author;
}
