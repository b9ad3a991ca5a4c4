// The reader's part of the pages' look: the reader theme's styles and page
// colour, the active theme package's stylesheet after them, and the font
// policy that puts the chosen fonts over a book's own.
import type { BookView as View } from './renderer/book_view';
import { builtinSerifFaces, isCjkDocument, latinQuotesFaceCss, latinSmallCapsFaceCss, withLatinQuotes, withProportionalPunctuation } from './renderer/type/builtin_serif';
import { fontWeightCss } from './renderer/type/font_policy';
import { keepsOwnFonts } from './renderer/type/own_fonts';
import { applyPublicationFontPolicy } from './renderer/type/publication_font_policy';
import { bookLocaleCss } from './renderer/type/hyphenation_locale';
import { readerStyles } from './renderer/type/reader_styles';
import { themePackageCss } from './renderer/type/theme_package_css';
import { markSmallCaps } from './renderer/type/small_caps';
import type { SurfaceAppearance } from './protocol';
import { settlePlace, type SurfaceState } from './surface_state';

const kPageBackground = { light: '#fafafa', dark: '#1d1d1d' } as const;

// The page colour behind the book. The start-up script also paints the root
// in the colour the page opened with; that paint follows too, or it stays
// around the pages as a frame of the old colour.
function showPageColour(colour: string): void {
  const root = document.documentElement;
  root.style.setProperty('--reader-surface-startup-page-bg', colour);
  root.style.backgroundColor = colour;
}

export class PageStyles {
  // The reader theme's part of the pages; none until the reader page sends it.
  appearance: SurfaceAppearance | null = null;
  // The active theme package's stylesheet, added after the reader's own.
  private packageCss = '';
  private packagePageColour: string | null = null;

  constructor(private readonly surface: SurfaceState) {}

  // Takes the reader theme's part; the pages are laid out and styled again
  // by the caller.
  setAppearance(next: SurfaceAppearance | null): void {
    this.appearance = next;
    // The section the paginator laid out ahead has the old fonts.
    this.surface.view?.forgetAhead();
    if (next) {
      document.documentElement.setAttribute('data-reader-surface-startup-theme', next.mode);
      document.documentElement.style.colorScheme = next.mode;
      this.showModeColour(next.mode);
    }
  }

  // The page colour of the theme's mode, or of the theme package.
  showModeColour(mode: SurfaceAppearance['mode']): void {
    showPageColour(this.packagePageColour ?? kPageBackground[mode]);
  }

  setPackage(css: string | null | undefined, pageColour: string | null): void {
    this.packageCss = css ? `\n${css}` : '';
    this.packagePageColour = css ? pageColour : null;
    // Without a package the page keeps the colour of the theme's mode; the
    // reader's start-up colour stands only until the theme arrives.
    if (this.packagePageColour ?? this.appearance) showPageColour(this.packagePageColour ?? kPageBackground[this.appearance!.mode]);
    else if (pageColour) showPageColour(pageColour);
    this.apply(this.surface.view);
  }

  apply(v: View | null): void {
    const locale = this.appearance?.hyphenate === false ? '' : bookLocaleCss(v?.book?.metadata?.language);
    // The package's rules over the reader's own, its fonts over the book's only where the book's are not kept.
    const packageCss = this.packageCss && themePackageCss(this.packageCss, this.appearance?.preservePublicationFonts !== false);
    v?.setStyles(readerStyles(this.surface.theme, this.appearance) + locale + packageCss);
    for (const { doc } of v?.getContents() ?? []) if (doc) this.applyFontPolicy(doc);
  }

  // The chosen font over the book's own, keeping the book's embedded fonts
  // when the theme says so; nothing until the reader page sends the theme.
  applyFontPolicy(doc: Document): void {
    const appearance = this.appearance;
    if (!appearance || !doc.head || keepsOwnFonts(doc)) return;
    settlePlace(this.surface);
    // A family list that could end the policy's rule keeps the program's serif.
    // Latin text takes its curly quotes from a Latin serif, CJK text from the program's serif.
    const cjk = isCjkDocument(doc);
    const safe = (family: string) => withLatinQuotes(/[;{}<\\]/.test(family) ? 'SourceHanSerif, serif' : family, cjk);
    const policy = applyPublicationFontPolicy(doc, {
      styleId: 'brindlequay-reader-font-policy',
      // The text the book leaves at its default weights moves by the offset too.
      baseCss: withProportionalPunctuation(builtinSerifFaces(), cjk) + (cjk ? '' : latinQuotesFaceCss() + latinSmallCapsFaceCss()) + (appearance.fontWeightOffset ? fontWeightCss(appearance.fontWeightOffset) : ''),
      userFamily: safe(appearance.fontFamily),
      serifFamily: safe(appearance.serifFamily),
      sansFamily: safe(appearance.sansFamily),
      preservePublicationFonts: appearance.preservePublicationFonts,
      fontWeightOffset: appearance.fontWeightOffset,
    });
    // Small capitals are picked from the styles the policy leaves.
    const families = [policy, ...Array.from(doc.querySelectorAll('style[data-brindlequay-font-policy]'))].map((el) => el?.textContent ?? '');
    markSmallCaps(doc, cjk, families.join('\n'));
  }
}

// The paginator's two style elements around the book's: the reader's own.
export function markStyleSlots(doc: Document): void {
  const head = doc.head;
  if (!head) return;
  const first = head.firstElementChild;
  const last = head.lastElementChild;
  if (first?.localName === 'style' && !first.id) first.setAttribute('data-brindlequay-style-slot', 'before');
  if (last?.localName === 'style' && !last.id && last !== first) last.setAttribute('data-brindlequay-style-slot', 'after');
}
