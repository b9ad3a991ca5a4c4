// The engine hyphenates text by its language, which the lang attributes of
// its document give; a document that declares none (many books declare
// their language in the package alone) is hyphenated by nothing. Such a
// document's root takes the book's first language as its locale for
// hyphenation (`-webkit-locale`, the property the engine maps lang onto),
// with no lang attribute set: the document keeps the language and direction
// it declares for the rest (its fonts, reading aloud). Languages written
// without hyphenation (Chinese, Japanese, Korean) get none.

const kTag = /^[A-Za-z]{2,8}(?:-[A-Za-z0-9]{1,8})*$/;
const kUnhyphenated = new Set(['zh', 'ja', 'ko']);

export function bookLocaleCss(languages: string | readonly string[] | undefined | null): string {
  const first = (Array.isArray(languages) ? languages[0] : languages) as unknown;
  if (typeof first !== 'string') return '';
  const tag = first.trim().replace(/_/g, '-');
  if (!kTag.test(tag) || kUnhyphenated.has(tag.split('-')[0].toLowerCase())) return '';
  return `:root:not([*|lang]){-webkit-locale:"${tag}";}`;
}
