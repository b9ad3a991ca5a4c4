// The reader's own styles inside a book's pages: the theme's text colour
// over the book's, and calm typography where the book sets none.
import type { SurfaceAppearance } from '../../protocol';
import { themeBaseCss, typographyDefaultsCss, wrapInDefaultsLayer } from './font_policy';
import { bookColumnsCss } from '../reflow/book_columns';
import { headingKeepCss } from '../reflow/heading_keep';
import { wideTablesCss } from '../reflow/wide_tables';

// The user font's face and the theme's size over the book's; the font
// family is the font policy's.
export function appearanceCss(appearance: SurfaceAppearance | null): string {
  if (!appearance) return '';
  let css = '';
  const face = appearance.fontFace;
  if (face && /^[\w-]+$/.test(face.family) && /^data:[\w/.+-]+;base64,[A-Za-z0-9+/=]+$/.test(face.source)) {
    css += `@font-face{font-family:"${face.family}";src:url("${face.source}");}`;
  }
  if (Number.isFinite(appearance.fontScale) && appearance.fontScale > 0 && appearance.fontScale !== 100) {
    // Relative sizes follow the root; the font policy scales the book's
    // absolute sizes and size keywords by the variable.
    css += `html{font-size:${appearance.fontScale}%!important;--brindlequay-font-scale:${appearance.fontScale / 100};}`;
  }
  return css + spacingCss(appearance);
}

// Line height, paragraph gaps and justification where the theme changes
// them from the reader's usual ones; headings keep their own line height.
function spacingCss(a: SurfaceAppearance): string {
  let css = '';
  if (Number.isFinite(a.lineSpacing) && a.lineSpacing > 0 && a.lineSpacing !== 100) {
    css += `body,body :not(h1,h2,h3,h4,h5,h6){line-height:${Math.round(150 * a.lineSpacing) / 10000}!important;}`;
  }
  if (Number.isFinite(a.paragraphSpacing) && a.paragraphSpacing >= 0 && a.paragraphSpacing !== 100) {
    css += `body p{margin-block:${a.paragraphSpacing / 100}em!important;}`;
  }
  if (a.justify !== 'original') css += `body p{text-align:${a.justify === 'on' ? 'justify' : 'start'}!important;}`;
  return css;
}

// The paginator sizes every line box by the glyphs as drawn (so that no
// accent or descender is cut at a column edge), and WebKit then leaves out
// the line heights of the elements inside the line. A line of text larger
// than its block's own, as in a heading made of <font size> (MOBI 6 and
// other old markup), is then only as tall as its ink: the heading's lines
// run into each other and its box is shorter than its text. Headings, and
// the whole of a book that sizes its text with <font size>, take the usual
// line boxes, which count those line heights.
const inlineLineHeightsCss = ':where(h1,h2,h3,h4,h5,h6,body:has(font[size])){-webkit-line-box-contain:block inline replaced;}';

// Words broken at hyphens by the language of their text, in the defaults
// layer on the root: any rule of the book's own on hyphens (on the body, a
// paragraph, a class) wins over it, and so does the language's lack of a
// dictionary, where the engine hyphenates nothing.
export const hyphenationCss = ':root{-webkit-hyphens:auto;hyphens:auto;}';

// Preformatted text (program code, a poem set as written) wraps at the
// column's edge where the book does not say otherwise: a line longer than
// the column ran on over the text of the next column and of the page after
// it. Its lines start at the column's start edge: a book that justifies its
// body (as pandoc's style sheet does) never meant its code to be justified,
// which does nothing to lines that are not wrapped, and spread the words of
// a wrapped line of code over the column. A word longer than the column (an
// address in a string, a long call) is broken where it meets the edge, also
// inside a box of its line (pandoc sets each line of code in an inline
// block, which grew to its longest word and ran on over the next column and
// off the page at a larger text size). In the defaults layer, so that a
// book's own white-space, alignment or wrapping rule on its preformatted
// text wins.
export const preformattedCss = ':where(pre){white-space:pre-wrap;text-align:start;overflow-wrap:anywhere;}';

// Program code is broken at a line's end without a hyphen: a hyphen put in
// by the language's dictionary ("with-out" in an identifier, "al-l") reads
// as a character of the code. Whatever the hyphenation setting, since a
// book's own rule on its body hyphenates its code as well; in the defaults
// layer, so that a book's own rule on its code wins.
export const codeHyphensCss = ':where(pre,code,kbd,samp,tt){-webkit-hyphens:manual;hyphens:manual;}';

// A link to a web or mail address is broken without a hyphen of the
// dictionary's: its text is most often the address itself, where a hyphen
// put in ("hand-book" in a path, "http-s://", "exam-ple.org") reads as a
// character of the address, which a reader copies or types as printed. It
// still breaks after its slashes and dots, and a hyphen it holds. In the
// defaults layer, so that a book's own rule on its links wins.
export const addressHyphensCss =
  ':where(a[href^="http:" i],a[href^="https:" i],a[href^="mailto:" i],a[href^="ftp:" i]){-webkit-hyphens:manual;hyphens:manual;}';

// The dark theme's colours over the book's own: a book made for white paper
// sets dark text and pale boxes (a caution, a tip, a table's header) that
// the theme's light text on them, or their dark text on its page, leaves
// unreadable. Every text takes the page's colour (the theme's, or its
// package's), with no colour behind it and borders faint in it; pictures
// (images, SVG, video, canvas, frames) keep their own.
export const themeColoursCss =
  'body :not(svg,svg *,img,picture,video,canvas,iframe,object,embed){color:inherit!important;background-color:transparent!important;border-color:color-mix(in srgb,currentColor 35%,transparent)!important;text-shadow:none!important;-webkit-text-fill-color:currentColor!important;}';

// A forced break before a section's first text (a book's
// "page-break-before: always" on its body or on its opening heading, as
// calibre writes them) left the section's first page blank in the reader's
// columns, the chapter starting on the right page of a spread with its left
// page empty; the section begins a page anyway, so the break is dropped on
// the root, the body and the first blocks that open it. A break before a
// later block of the section stays.
export const leadingBreaksCss =
  'html,body,body>:first-child,body>:first-child>:first-child,body>:first-child>:first-child>:first-child{break-before:auto!important;-webkit-column-break-before:auto!important;}';

export function readerStyles(theme: 'light' | 'dark', appearance: SurfaceAppearance | null = null): string {
  const mode = appearance?.mode ?? theme;
  const textColor = mode === 'dark' ? '#e3e3e3' : '#1f1f1f';
  const hyphens = appearance?.hyphenate === false ? '' : hyphenationCss;
  const forced = mode === 'dark' && appearance?.themeColours !== false ? themeColoursCss : '';
  return `${wrapInDefaultsLayer(typographyDefaultsCss() + preformattedCss + hyphens + codeHyphensCss + addressHyphensCss, true)}${themeBaseCss({ textColor, colorScheme: mode })}a:any-link{color:inherit;text-decoration-color:color-mix(in srgb,currentColor 45%,transparent);}${forced}${inlineLineHeightsCss}${leadingBreaksCss}${headingKeepCss}${bookColumnsCss}${wideTablesCss}${appearanceCss(appearance)}`;
}
