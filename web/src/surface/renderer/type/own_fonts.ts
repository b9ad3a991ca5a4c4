// A page document whose text lies over a drawing of the page, placed and
// scaled for the fonts it was measured in (a PDF page's text layer), says
// so on its root element. The reader's font choices stay off it: another
// font would move the text away from the drawing under it, and each such
// page would hold the reader's font faces for nothing.
export const OWN_FONTS_ATTRIBUTE = 'data-brindlequay-own-fonts';

export function keepsOwnFonts(doc: Document): boolean {
  return !!doc.documentElement?.hasAttribute(OWN_FONTS_ATTRIBUTE);
}
