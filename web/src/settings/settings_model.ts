// The settings values as the Settings view shows them: reading the stored
// texts of the settings projection into control values, and turning a
// changed control back into the text the back end stores.
import { resolveLanguage, type Language } from '../i18n';
import { naturalOrder, type SortField as ViewSortField } from '../library/library_source';

export type Values = Readonly<Record<string, string>>;

// The settings of a projection (get_settings_projection), by key.
export function settingValues(entries: ReadonlyArray<{ key: string; value: string }>): Record<string, string> {
  const values: Record<string, string> = {};
  for (const entry of entries) values[entry.key] = entry.value;
  return values;
}

export const kAppThemeModes = ['system', 'light', 'dark'] as const;
export type AppThemeMode = (typeof kAppThemeModes)[number];

// The app.theme_mode value; "system" for anything else.
export function appThemeMode(values: Values): AppThemeMode {
  const mode = values['app.theme_mode'];
  return (kAppThemeModes as readonly string[]).includes(mode) ? (mode as AppThemeMode) : 'system';
}

// The theme the window paints: the chosen one, or the system's for "system".
export function effectiveAppTheme(mode: AppThemeMode, systemDark: boolean): 'light' | 'dark' {
  if (mode === 'light' || mode === 'dark') return mode;
  return systemDark ? 'dark' : 'light';
}

// The interface language: the app.language setting, or the system's
// language when the setting is empty (or not read yet).
export function interfaceLanguage(setting: string | undefined, systemTag: string): Language {
  return resolveLanguage(setting ? setting : systemTag);
}

export type SortField = 'recent_read' | 'added_time' | 'title' | 'author' | 'size' | 'manual';
export const kSortFields: readonly SortField[] = ['recent_read', 'added_time', 'title', 'author', 'size', 'manual'];
export type SortOrder = 'ascending' | 'descending';
export interface LibrarySort {
  field: SortField;
  order: SortOrder;
}

const kDefaultSort: LibrarySort = { field: 'recent_read', order: 'descending' };

function parseJson(text: string | undefined): unknown {
  if (text === undefined) return undefined;
  try {
    return JSON.parse(text);
  } catch {
    return undefined;
  }
}

export function librarySort(values: Values): LibrarySort {
  const raw = parseJson(values['library.sort.v1']) as Partial<LibrarySort> | undefined;
  if (!raw || typeof raw !== 'object') return kDefaultSort;
  const field = kSortFields.includes(raw.field as SortField) ? (raw.field as SortField) : kDefaultSort.field;
  const order = raw.order === 'ascending' || raw.order === 'descending' ? raw.order : kDefaultSort.order;
  return { field, order };
}

// A manual order has no direction: it is always stored ascending.
export function encodeLibrarySort(sort: LibrarySort): string {
  const order = sort.field === 'manual' ? 'ascending' : sort.order;
  return JSON.stringify({ field: sort.field, order });
}

export interface ReadingGoal {
  daily_read_minutes: number;
  yearly_finished_book_count: number;
}

export function readingGoal(values: Values): ReadingGoal | null {
  const raw = parseJson(values['reading.goal.v1']) as Partial<ReadingGoal> | undefined;
  if (!raw || typeof raw.daily_read_minutes !== 'number' || typeof raw.yearly_finished_book_count !== 'number') return null;
  return { daily_read_minutes: raw.daily_read_minutes, yearly_finished_book_count: raw.yearly_finished_book_count };
}

// A whole number typed into a goal field; null for anything else, which
// the view does not send (the back end checks the ranges and says why).
export function wholeNumber(text: string): number | null {
  const trimmed = text.trim();
  if (!/^-?\d+$/.test(trimmed)) return null;
  const n = Number(trimmed);
  return Number.isSafeInteger(n) ? n : null;
}

// The actions of the text-selection menu, in the order the view lists them.
export const kTextMenuActions = ['copy', 'note', 'auto', 'web', 'ask', 'system', 'concept', 'highlight'] as const;
export type TextMenuAction = (typeof kTextMenuActions)[number];
export interface TextMenu {
  actions: string[];
  highlightAsMenuItem: boolean;
}

const kDefaultTextMenu: TextMenu = { actions: ['copy', 'note', 'auto'], highlightAsMenuItem: false };

// The stored menu: an object, an array of the actions and the flag, or the
// plain list of actions.
export function textMenu(values: Values): TextMenu {
  const raw = parseJson(values['reader.text_menu.v1']);
  const isNames = (v: unknown): v is string[] => Array.isArray(v) && v.every((a) => typeof a === 'string');
  if (isNames(raw)) return { actions: raw, highlightAsMenuItem: false };
  if (Array.isArray(raw) && isNames(raw[0])) return { actions: raw[0], highlightAsMenuItem: raw[1] === true };
  if (raw && typeof raw === 'object' && isNames((raw as TextMenu).actions)) {
    return { actions: (raw as TextMenu).actions, highlightAsMenuItem: (raw as TextMenu).highlightAsMenuItem === true };
  }
  return kDefaultTextMenu;
}

// The menu with `action` switched on (added last) or off. Copy always
// stays first; turning the palette row back on takes "highlight" out of
// the actions, which the back end requires.
export function toggleTextMenuAction(menu: TextMenu, action: string, on: boolean): TextMenu {
  if (action === 'copy') return menu;
  const rest = menu.actions.filter((a) => a !== action);
  return { ...menu, actions: on ? [...rest, action] : rest };
}

export function setHighlightAsMenuItem(menu: TextMenu, on: boolean): TextMenu {
  return { highlightAsMenuItem: on, actions: on ? menu.actions : menu.actions.filter((a) => a !== 'highlight') };
}

export function encodeTextMenu(menu: TextMenu): string {
  return JSON.stringify({ actions: menu.actions, highlightAsMenuItem: menu.highlightAsMenuItem });
}

export interface PaletteItem {
  id: string;
  name: string;
  color: string;
}
export const kPaletteMin = 4;
export const kPaletteMax = 8;

export function highlightPalette(values: Values): PaletteItem[] {
  const raw = parseJson(values['reader.highlight_palette.v1']) as { items?: unknown } | undefined;
  if (!raw || !Array.isArray(raw.items)) return [];
  return raw.items.filter((i): i is PaletteItem => !!i && typeof i.id === 'string' && typeof i.name === 'string' && typeof i.color === 'string');
}

export function encodeHighlightPalette(items: readonly PaletteItem[]): string {
  return JSON.stringify({ version: 1, items: items.map(({ id, name, color }) => ({ id, name, color })) });
}

// An id for a new palette colour that no item has yet.
export function newPaletteId(items: readonly PaletteItem[]): string {
  for (let n = items.length + 1; ; n++) {
    const id = `color-${n}`;
    if (!items.some((i) => i.id === id)) return id;
  }
}

// The members of the reader theme that the view edits; the rest of the
// document is carried through unchanged.
export interface ReaderTheme {
  themeMode: string;
  pageTurnMode: string;
  typography: {
    fontScale: number;
    lineSpacing: number;
    horizontalMargin: number;
    verticalMargin: number;
    font: { kind: string; [member: string]: unknown };
    [member: string]: unknown;
  };
  [member: string]: unknown;
}

export function readerTheme(values: Values): ReaderTheme | null {
  const raw = parseJson(values['reader.theme.v1']) as ReaderTheme | undefined;
  if (!raw || typeof raw !== 'object' || !raw.typography || typeof raw.typography !== 'object' || !raw.typography.font) return null;
  return raw;
}

// The page-turn mode that the reader scrolls in; every other one turns pages.
export const kScrolledPageTurnMode = 'scroll';
export const kPaginatedPageTurnMode = 'opacity';

export type ReaderThemeChange =
  | { kind: 'themeMode'; value: string }
  | { kind: 'layout'; value: 'paginated' | 'scrolled' }
  | { kind: 'fontKind'; value: string }
  | { kind: 'themePackage'; value: string | null }
  | { kind: 'userFont'; id: string }
  | { kind: 'allowJavaScript'; value: boolean }
  | { kind: 'fontScale' | 'lineSpacing' | 'horizontalMargin' | 'verticalMargin'; value: number };

// A copy of `theme` with one change; the back end normalises the result.
export function changeReaderTheme(theme: ReaderTheme, change: ReaderThemeChange): ReaderTheme {
  const typography = { ...theme.typography, font: { ...theme.typography.font } };
  const next: ReaderTheme = { ...theme, typography };
  switch (change.kind) {
    case 'themeMode':
      next.themeMode = change.value;
      break;
    case 'layout':
      if (change.value === 'scrolled') next.pageTurnMode = kScrolledPageTurnMode;
      else if (theme.pageTurnMode === kScrolledPageTurnMode) next.pageTurnMode = kPaginatedPageTurnMode;
      break;
    case 'fontKind':
      typography.font.kind = change.value;
      break;
    case 'themePackage':
      next.themePackageId = change.value;
      break;
    case 'userFont':
      typography.font.kind = 'custom';
      typography.font.localFontId = change.id;
      break;
    case 'allowJavaScript':
      next.allowJavaScript = change.value;
      break;
    default:
      typography[change.kind] = change.value;
  }
  return next;
}

// The library view's sort for the stored default sort.
export function libraryViewSort(sort: LibrarySort): { field: ViewSortField; order: 'asc' | 'desc' } {
  const field = sort.field.replace(/_(\w)/g, (_, c: string) => c.toUpperCase()) as ViewSortField;
  return { field, order: sort.order === 'ascending' ? 'asc' : 'desc' };
}

// The stored sort for a field chosen in the settings, in the field's own
// direction rather than the previous field's.
export function librarySortOfField(field: SortField): LibrarySort {
  return { field, order: naturalOrder(libraryViewSort({ field, order: 'ascending' }).field) === 'asc' ? 'ascending' : 'descending' };
}

// The stored sort text for the sort the library view shows, or null when the
// stored sort already says so: a sort chosen in the library is kept for the
// next start.
export function librarySortToStore(view: { field: ViewSortField; order: 'asc' | 'desc' }, values: Values): string | null {
  const field = view.field.replace(/[A-Z]/g, (c) => `_${c.toLowerCase()}`) as SortField;
  const text = encodeLibrarySort({ field, order: view.order === 'asc' ? 'ascending' : 'descending' });
  return text === encodeLibrarySort(librarySort(values)) ? null : text;
}

// The chapter-heading pattern the back end stores for a blank value: the
// usual headings ("Chapter 12", "Part IV: …", "第十二章").
export const kUsualTextHeadingPattern =
  '(?i:(?:第\\s*[\\p{Nd}零〇○一二两三四五六七八九十百千万亿IVXLCDM]+\\s*[章回节卷部篇集話巻]|(?:chapter|part|book|volume|section)\\s*[\\p{Nd}IVXLCDM]+)(?:\\s*[:：.．、)）\\-–—]?\\s*.*)?)';

export type HeadingPatternMode = 'usual' | 'own';

// Whether the stored pattern is the usual one (blank or its text) or the
// user's own.
export function headingPatternMode(stored: string | undefined): HeadingPatternMode {
  const text = (stored ?? '').trim();
  return text === '' || text === kUsualTextHeadingPattern ? 'usual' : 'own';
}
