// The open book's appearance: its theme state from the back end (the global
// theme, the book's own entries, which one is active), the changes the
// appearance panel makes (to this book only, or to the global theme), and
// what the book surface needs of the active theme to draw the pages.
import { invoke } from '../ipc';
import { userFontFamily } from '../settings/user_fonts';
import { kTypographyRanges } from './typography_ranges';

export interface ThemeFont {
  kind: string;
  localFontId?: string | null;
  fallbackFontId?: string;
}

// The members of a reader theme the reader uses; the rest is carried along.
export interface ThemeDoc {
  themeMode: string;
  typography: { fontScale: number; font: ThemeFont; [member: string]: unknown };
  [member: string]: unknown;
}

export interface BookThemeState {
  bookUuid: string;
  followsGlobal: boolean;
  hasOverrides: boolean;
  overrideEntryIds: string[];
  globalTheme: ThemeDoc;
  bookTheme: ThemeDoc;
  activeTheme: ThemeDoc;
  updatedAt: number | null;
}

export type Mode = 'light' | 'dark';

export type { SurfaceAppearance } from '../surface/protocol';
import type { SurfaceAppearance } from '../surface/protocol';

export const kPageBackground: Record<Mode, string> = { light: '#fafafa', dark: '#1d1d1d' };

// The reader page's root as far as the pages' mode is shown on it.
export interface ModeRoot {
  setAttribute(name: string, value: string): void;
  style: { setProperty(name: string, value: string): void };
}

// Shows the pages' mode on the reader page: its bars, panels and menus take
// the light or dark colours with the pages (they are set at start from the
// mode the book opened in), and the page colour behind the book follows.
export function showPageMode(root: ModeRoot, mode: Mode, pageColour: string | null): void {
  root.setAttribute('data-startup-theme', mode);
  root.setAttribute('data-app-theme', mode);
  root.style.setProperty('--reader-startup-page-bg', pageColour ?? kPageBackground[mode]);
}
// The entries the appearance panel edits, with where each lives in a theme.
export type NumberEntryId = 'typography.font_scale' | 'typography.font_weight_offset' | 'typography.line_spacing' | 'typography.horizontal_margin';
export type FlagEntryId = 'typography.double_column' | 'typography.original_font_priority' | 'typography.auto_invert_text_color';
export type AppearanceEntry = { id: 'theme_mode'; value: string } | { id: NumberEntryId; value: number } | { id: FlagEntryId; value: boolean } | { id: 'typography.font'; value: ThemeFont };

// The typography member each entry sets.
const kTypographyMember: Record<NumberEntryId | FlagEntryId, string> = {
  'typography.font_scale': 'fontScale',
  'typography.font_weight_offset': 'fontWeightOffset',
  'typography.line_spacing': 'lineSpacing',
  'typography.horizontal_margin': 'horizontalMargin',
  'typography.double_column': 'doubleColumn',
  'typography.original_font_priority': 'originalFontPriority',
  'typography.auto_invert_text_color': 'autoInvertTextColor',
};

const numberOr = (value: unknown, fallback: number) => (typeof value === 'number' && Number.isFinite(value) ? value : fallback);

// The text size of a reflowable book (per cent): the sliders' range, and
// the steps Ctrl+plus and Ctrl+minus take through it.
const kFontScale = { min: kTypographyRanges.fontScale.min, max: kTypographyRanges.fontScale.max, normal: kTypographyRanges.fontScale.fallback, keyStep: 10 };

// The text size one key step from `current`: to the next multiple of the
// step up or down, or the usual size again.
export function steppedFontScale(current: unknown, step: 'in' | 'out' | 'actual'): number {
  if (step === 'actual') return kFontScale.normal;
  const now = numberOr(current, kFontScale.normal);
  const unit = kFontScale.keyStep;
  const next = step === 'in' ? Math.floor(now / unit) * unit + unit : Math.ceil(now / unit) * unit - unit;
  return Math.min(kFontScale.max, Math.max(kFontScale.min, next));
}

// Paginated unless the theme turns pages by scrolling.
export const flowOf = (theme: ThemeDoc): 'paginated' | 'scrolled' => (theme.pageTurnMode === 'scroll' ? 'scrolled' : 'paginated');

export function modeOf(theme: ThemeDoc, startup: Mode): Mode {
  return theme.themeMode === 'dark' ? 'dark' : theme.themeMode === 'light' ? 'light' : startup;
}

export function userFontIdOf(theme: ThemeDoc): string | null {
  const font = theme.typography.font;
  return font.kind === 'custom' && font.localFontId ? font.localFontId : null;
}

// The program's own serif (the sliced font every page style sheet carries)
// and the sans-serif families the modern font kind uses.
export const kClassicFamily = 'SourceHanSerif, serif';
const kModernFamily = 'system-ui, "Noto Sans", "Noto Sans CJK SC", sans-serif';

// `fontSource`: the data URL of the theme's user font, once read. A custom
// font whose file is not read yet shows in the classic serif meanwhile.
// `hyphenate`: the reader's setting of hyphenation.
export function surfaceAppearance(theme: ThemeDoc, startup: Mode, fontSource: string | null, hyphenate = true): SurfaceAppearance {
  const typography = theme.typography;
  const userFont = userFontIdOf(theme);
  const face = userFont && fontSource ? { family: userFontFamily(userFont), source: fontSource } : null;
  const fontFamily = face ? `"${face.family}", ${kClassicFamily}` : typography.font.kind === 'modern' ? kModernFamily : kClassicFamily;
  const preservePublicationFonts = typography.originalFontPriority !== false;
  // The book's generic serif and sans-serif keep their kind while the
  // book's fonts are kept; otherwise everything takes the chosen font.
  const keepKinds = preservePublicationFonts && !face;
  return {
    mode: modeOf(theme, startup),
    fontScale: typography.fontScale,
    fontFamily,
    serifFamily: keepKinds ? kClassicFamily : fontFamily,
    sansFamily: keepKinds ? kModernFamily : fontFamily,
    preservePublicationFonts,
    fontWeightOffset: numberOr(typography.fontWeightOffset, 0),
    lineSpacing: numberOr(typography.lineSpacing, 100),
    paragraphSpacing: numberOr(typography.paragraphSpacing, 100),
    horizontalMargin: numberOr(typography.horizontalMargin, 50),
    verticalMargin: numberOr(typography.verticalMargin, 50),
    doubleColumn: typography.doubleColumn !== false,
    justify: typography.justify === 'on' ? 'on' : typography.justify === 'off' ? 'off' : 'original',
    fontFace: face,
    hyphenate,
    themeColours: typography.autoInvertTextColor !== false,
  };
}

// A copy of the theme with the entry's value in place.
export function withEntry(theme: ThemeDoc, entry: AppearanceEntry): ThemeDoc {
  const typography = { ...theme.typography, font: { ...theme.typography.font } };
  const next: ThemeDoc = { ...theme, typography };
  if (entry.id === 'theme_mode') next.themeMode = entry.value;
  else if (entry.id === 'typography.font') typography.font = { ...entry.value };
  else (typography as Record<string, unknown>)[kTypographyMember[entry.id]] = entry.value;
  return next;
}

export class BookAppearance {
  state: BookThemeState | null = null;

  constructor(readonly bookUuid: string) {}

  private take(text: string): BookThemeState {
    this.state = JSON.parse(text) as BookThemeState;
    return this.state;
  }

  async load(): Promise<BookThemeState> {
    return this.take(await invoke('get_book_reader_theme', { bookUuid: this.bookUuid }));
  }

  // On: the book shows its own entries; off: the global theme again.
  async setBookOnly(on: boolean): Promise<BookThemeState> {
    return this.take(await invoke('set_book_reader_theme_follows_global', { bookUuid: this.bookUuid, followsGlobal: !on }));
  }

  // This book's entry when it has its own theme, else the global theme's.
  async change(entry: AppearanceEntry): Promise<BookThemeState> {
    const current = this.state ?? (await this.load());
    if (!current.followsGlobal) {
      return this.take(await invoke('set_book_reader_theme_override', { bookUuid: this.bookUuid, entryId: entry.id, valueJson: JSON.stringify(entry.value) }));
    }
    await invoke('update_reader_theme', { json: JSON.stringify(withEntry(current.globalTheme, entry)) });
    return this.load();
  }

  async reset(): Promise<BookThemeState> {
    return this.take(await invoke('reset_book_reader_theme', { bookUuid: this.bookUuid }));
  }
}
