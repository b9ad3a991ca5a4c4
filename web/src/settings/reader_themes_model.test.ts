import { describe, expect, it } from 'vitest';
import {
  draftColour,
  exportFileName,
  fieldOfProblem,
  fontDisplayName,
  packagePageColour,
  packagePaths,
  packageStylesheet,
  withAppearanceStylesheet,
  withDraftColour,
  withDraftMetadata,
  type PackageDraft,
  type PackageRuntime,
} from './reader_themes_model';

const draft: PackageDraft = {
  token: '11111111-2222-4333-8444-555555555555',
  manifest: {
    formatVersion: 1,
    id: '1b2c3d4e-5f60-4718-8293-a4b5c6d7e8f9',
    name: 'Paper',
    styles: { common: 'styles/theme.css', light: null, dark: null },
    resources: [],
    fontAliases: [{ family: 'ThemeFont1', source: { kind: 'package', path: 'assets/f.woff2' } }],
    policy: { owns: [], fontScale: 'relative', publicationFonts: 'preserveEmbedded' },
    presentation: { overrides: {} },
  },
  commonCss: '',
  lightCss: null,
  darkCss: null,
  fontNames: { ThemeFont1: { en: 'Garamond', 'zh-Hans': '加拉蒙' } },
};

describe('draft edits', () => {
  it('sets a page colour as a whole colour half in upper case and removes it again', () => {
    const coloured = withDraftColour(draft, 'light', '#f4ecd8');
    expect(draftColour(coloured, 'light')).toBe('#F4ECD8');
    expect(coloured.manifest.presentation.overrides['appearances.light.color']).toMatchObject({ colorMode: 'global', colorTemperature: 'cool', hue: 159 });
    expect(draftColour(coloured, 'dark')).toBeNull();
    expect(draftColour(withDraftColour(coloured, 'light', null), 'light')).toBeNull();
    expect(draft.manifest.presentation.overrides).toEqual({});
  });

  it('declares an appearance stylesheet together with its text', () => {
    const dark = withAppearanceStylesheet(draft, 'dark', true);
    expect(dark.manifest.styles.dark).toBe('styles/dark.css');
    expect(dark.darkCss).toBe('');
    const off = withAppearanceStylesheet({ ...dark, darkCss: 'p{}' }, 'dark', false);
    expect(off.manifest.styles.dark).toBeNull();
    expect(off.darkCss).toBeNull();
  });

  it('keeps a blank author or description out of the manifest', () => {
    expect(withDraftMetadata(draft, 'author', '  ').manifest.author).toBeNull();
    expect(withDraftMetadata(draft, 'description', 'Warm').manifest.description).toBe('Warm');
    expect(withDraftMetadata(draft, 'name', '').manifest.name).toBe('');
  });

  it('shows a font by its name in the interface language', () => {
    expect(fontDisplayName(draft, 'ThemeFont1', 'zh-Hans')).toBe('加拉蒙');
    expect(fontDisplayName(draft, 'ThemeFont1', 'de')).toBe('Garamond');
    expect(fontDisplayName(draft, 'Other', 'en')).toBe('Other');
  });
});

describe('fieldOfProblem', () => {
  const sheets: PackageDraft = { ...draft, manifest: { ...draft.manifest, styles: { common: 'styles/theme.css', light: 'styles/light.css', dark: 'styles/dark.css' } } };
  it.each([
    ['theme_name_invalid', {}, 'name'],
    ['theme_metadata_too_long', {}, 'metadata'],
    ['theme_stylesheets_mismatch', {}, 'lightCss'],
    ['theme_css_import', { stylesheet: 'styles/theme.css' }, 'commonCss'],
    ['theme_css_import', { stylesheet: 'styles/light.css' }, 'lightCss'],
    ['theme_css_geometry', { stylesheet: 'styles/dark.css' }, 'darkCss'],
    ['theme_css_url', {}, 'commonCss'],
    ['theme_font_invalid', {}, 'fonts'],
    ['theme_presentation_invalid', { entry: 'appearances.light.color' }, 'colours'],
    ['theme_resource_invalid', {}, 'resources'],
    ['theme_package_too_large', {}, 'resources'],
    ['theme_draft_changed', {}, 'general'],
    // The words of the sentence say nothing: an unknown code is general.
    ['unexpected', { stylesheet: 'styles/light.css' }, 'general'],
  ] as const)('%s %o -> %s', (code, fields, field) => {
    expect(fieldOfProblem(sheets, { code, fields })).toBe(field);
  });
});

describe('packageStylesheet', () => {
  const runtime: PackageRuntime = {
    info: { id: draft.manifest.id, name: 'Paper', author: null, description: null, contentHash: 'x' },
    manifest: { ...draft.manifest, resources: [{ path: 'assets/paper grain.png', mediaType: 'image/png', sha256: 'a' }] },
    commonCss: 'body { background: url("assets/paper grain.png") } p { background: url("assets/other.png") }',
    lightCss: 'p { color: #333 }',
    darkCss: null,
    assetDirectory: '/data/ReaderThemePackageCache/id/hash/',
    effectiveTheme: { appearances: { light: { background: { color: '#F4ECD8' } }, dark: { background: { color: 'black' } } } },
  };

  it('points declared assets at the unpacked files and adds the appearance sheet', () => {
    const light = packageStylesheet(runtime, 'light');
    expect(light).toContain('url("asset://localhost/data/ReaderThemePackageCache/id/hash/assets/paper%20grain.png")');
    expect(light).toContain('url("assets/other.png")');
    expect(light.endsWith('p { color: #333 }')).toBe(true);
    expect(packageStylesheet(runtime, 'dark')).not.toContain('#333');
  });

  it('takes the page colour only as six hex digits', () => {
    expect(packagePageColour(runtime, 'light')).toBe('#F4ECD8');
    expect(packagePageColour(runtime, 'dark')).toBeNull();
  });
});

describe('files', () => {
  it('keeps only packages among dropped files and names exports after the theme', () => {
    expect(packagePaths(['/a/b.bqtheme', '/a/c.epub', '/a/D.BQTHEME'])).toEqual(['/a/b.bqtheme', '/a/D.BQTHEME']);
    expect(exportFileName('Warm / paper: v2')).toBe('Warm paper v2.bqtheme');
    expect(exportFileName('  ')).toBe('theme.bqtheme');
  });
});
