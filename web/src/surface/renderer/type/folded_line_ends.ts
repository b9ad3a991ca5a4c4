// The line ends of a book's markup (hard-wrapped source text) are white
// space that the page folds, not the ends of paragraphs that Intl.Segmenter
// ends a sentence at. Text handed to the segmenter has them as spaces, of
// the same length so that its offsets still name places in the text.
export function foldedLineEnds(text: string): string {
  return text.replace(/[\t\n\f\r]/g, ' ');
}
