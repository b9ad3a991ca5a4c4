// Reader theme packages as the Settings view and the reader use them: the
// records the package commands exchange, edits of a draft's manifest, the
// place in the editor where a validation error belongs, and the stylesheet
// the reader adds to a book's pages for an installed package.
import { asset_url } from '../asset_url';
import type { ReaderThemePackageSummary } from '../ipc';

export type PackageSummary = ReaderThemePackageSummary;

export interface PackageResource {
  path: string;
  mediaType: string;
  sha256: string;
}

export type FontSource = { kind: 'package'; path: string } | { kind: 'userFont'; id: string } | { kind: 'builtin'; id: string };

export interface FontAlias {
  family: string;
  source: FontSource;
}

export interface PackageManifest {
  formatVersion: number;
  id: string;
  name: string;
  author?: string | null;
  description?: string | null;
  styles: { common: string; light: string | null; dark: string | null };
  resources: PackageResource[];
  fontAliases: FontAlias[];
  policy: { owns: string[]; fontScale: string; publicationFonts: string };
  presentation: { overrides: Record<string, unknown> };
}

export interface PackageDraft {
  token: string;
  manifest: PackageManifest;
  commonCss: string;
  lightCss: string | null;
  darkCss: string | null;
  fontNames: Record<string, Record<string, string>>;
}

export interface DraftValidation {
  valid: boolean;
  // The problem's sentence, for the log.
  diagnostic: string | null;
  // The problem as a failed command replies it: its code, the sentence and
  // its fields ("stylesheet": the stylesheet it is in).
  problem?: { code: string; message: string; [field: string]: unknown } | null;
}

export interface ThemeAppearanceColours {
  background?: { color?: string };
}

export interface PackageRuntime {
  info: PackageSummary;
  manifest: PackageManifest;
  commonCss: string;
  lightCss: string | null;
  darkCss: string | null;
  assetDirectory: string;
  effectiveTheme: { appearances?: { light?: ThemeAppearanceColours; dark?: ThemeAppearanceColours }; [member: string]: unknown };
}

export type Appearance = 'light' | 'dark';

// Where in the editor a draft's problem is shown.
export type DraftField = 'name' | 'metadata' | 'commonCss' | 'lightCss' | 'darkCss' | 'resources' | 'fonts' | 'colours' | 'general';

export const kLightStylesheet = 'styles/light.css';
export const kDarkStylesheet = 'styles/dark.css';

// The default colour halves of the two appearances; a package colour replaces
// the whole half, so the picked colour goes into a copy of the default.
const kDefaultColour: Record<Appearance, Record<string, unknown>> = {
  light: { colorTemperature: 'cool', color: '#FAFAFA', colorMode: 'global', customColor: null, grayscale: 1 / 6, eyeComfort: 0, hue: 159, tint: 0.3 },
  dark: { colorTemperature: 'neutral', color: '#1D1D1D', colorMode: 'global', customColor: null, grayscale: 0, eyeComfort: 0, hue: 159, tint: 0.3 },
};

const colourEntry = (appearance: Appearance) => `appearances.${appearance}.color`;

// The page colour a draft sets for an appearance, or null when it keeps the
// reader's.
export function draftColour(draft: PackageDraft, appearance: Appearance): string | null {
  const value = draft.manifest.presentation.overrides[colourEntry(appearance)] as { color?: unknown } | undefined;
  return value && typeof value.color === 'string' ? value.color : null;
}

// `colour` as "#rrggbb" (any case), or null to keep the reader's colour.
export function withDraftColour(draft: PackageDraft, appearance: Appearance, colour: string | null): PackageDraft {
  const overrides = { ...draft.manifest.presentation.overrides };
  if (colour === null) delete overrides[colourEntry(appearance)];
  else overrides[colourEntry(appearance)] = { ...kDefaultColour[appearance], color: colour.toUpperCase() };
  return { ...draft, manifest: { ...draft.manifest, presentation: { overrides } } };
}

export function withDraftMetadata(draft: PackageDraft, member: 'name' | 'author' | 'description', text: string): PackageDraft {
  const manifest = { ...draft.manifest };
  if (member === 'name') manifest.name = text;
  else manifest[member] = text.trim() === '' ? null : text;
  return { ...draft, manifest };
}

// Declares or drops the stylesheet of one appearance with its text.
export function withAppearanceStylesheet(draft: PackageDraft, appearance: Appearance, on: boolean): PackageDraft {
  const styles = { ...draft.manifest.styles, [appearance]: on ? (appearance === 'light' ? kLightStylesheet : kDarkStylesheet) : null };
  const text = on ? (draft[`${appearance}Css`] ?? '') : null;
  return { ...draft, manifest: { ...draft.manifest, styles }, [`${appearance}Css`]: text };
}

// The family name to show for a package font: its name in the interface
// language when the font carries one, else the family the stylesheets use.
export function fontDisplayName(draft: PackageDraft, family: string, language: string): string {
  const names = draft.fontNames[family];
  return names?.[language] ?? names?.en ?? family;
}

// The part of the editor each code of a draft's problem is about; a
// stylesheet's problem is shown at the stylesheet it names.
const kProblemFields: Readonly<Record<string, DraftField>> = {
  theme_name_invalid: 'name',
  theme_metadata_too_long: 'metadata',
  theme_stylesheets_mismatch: 'lightCss',
  theme_css_too_large: 'commonCss',
  theme_css_reader_variables: 'commonCss',
  theme_css_import: 'commonCss',
  theme_css_geometry: 'commonCss',
  theme_css_url: 'commonCss',
  theme_css_undeclared_asset: 'commonCss',
  theme_css_invalid: 'commonCss',
  theme_font_invalid: 'fonts',
  theme_presentation_invalid: 'colours',
  theme_resource_invalid: 'resources',
  theme_package_too_large: 'resources',
};

// The part of the editor a validation or command error is about, from its
// code and the stylesheet it names.
export function fieldOfProblem(draft: PackageDraft, problem: { code: string; fields: Readonly<Record<string, unknown>> }): DraftField {
  const field = kProblemFields[problem.code] ?? 'general';
  const sheet = problem.fields.stylesheet;
  if (field !== 'commonCss' || typeof sheet !== 'string') return field;
  if (sheet === draft.manifest.styles.light) return 'lightCss';
  if (sheet === draft.manifest.styles.dark) return 'darkCss';
  return 'commonCss';
}

// The package's stylesheets for one appearance, with its asset paths turned
// into addresses of the unpacked files.
export function packageStylesheet(runtime: PackageRuntime, appearance: Appearance): string {
  const base = runtime.assetDirectory.replace(/\/+$/, '');
  const own = appearance === 'dark' ? runtime.darkCss : runtime.lightCss;
  const css = own ? `${runtime.commonCss}\n${own}` : runtime.commonCss;
  return css.replace(/url\("([^"]*)"\)/g, (whole, path: string) => {
    if (!runtime.manifest.resources.some((r) => r.path === path)) return whole;
    try {
      return `url("${asset_url(`${base}/${path}`)}")`;
    } catch {
      return whole;
    }
  });
}

// The page colour the package gives an appearance, when it sets one.
export function packagePageColour(runtime: PackageRuntime, appearance: Appearance): string | null {
  const colour = runtime.effectiveTheme.appearances?.[appearance]?.background?.color;
  return typeof colour === 'string' && /^#[0-9a-f]{6}$/i.test(colour) ? colour : null;
}

// A file name for an export of the package.
export function exportFileName(name: string): string {
  const cleaned = name.replace(/[\\/:*?"<>|\u0000-\u001f]+/g, ' ').replace(/\s+/g, ' ').trim();
  return `${cleaned || 'theme'}.bqtheme`;
}

// The dropped or picked files that are theme packages.
export function packagePaths(paths: readonly string[]): string[] {
  return paths.filter((p) => /\.bqtheme$/i.test(p));
}
