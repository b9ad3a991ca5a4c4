// @vitest-environment happy-dom
import { h, render } from 'preact';
import { afterEach, describe, expect, it } from 'vitest';
import { setBridge } from '../ipc';
import type { PackageRuntime } from '../settings/reader_themes_model';
import type { ToSurface } from '../surface/protocol';
import type { BookThemeState } from './reader_appearance';
import { useReaderBookAppearance, type ReaderBookAppearance } from './reader_book_appearance';

const theme = (themeMode: string) => ({ themeMode, typography: { fontScale: 100, font: { kind: 'classic' } } });
const stateIn = (themeMode: string): BookThemeState => ({
  bookUuid: 'b1',
  followsGlobal: true,
  hasOverrides: false,
  overrideEntryIds: [],
  globalTheme: theme(themeMode),
  bookTheme: theme(themeMode),
  activeTheme: theme(themeMode),
  updatedAt: null,
});
const darkPackage = {
  info: {},
  manifest: { resources: [] },
  commonCss: 'p{}',
  lightCss: '.light{}',
  darkCss: '.dark{}',
  assetDirectory: '/themes/t1',
  effectiveTheme: { appearances: { light: { background: { color: '#fefefe' } }, dark: { background: { color: '#203040' } } } },
} as unknown as PackageRuntime;

// Opens a book whose theme is in `bookMode` on a reader page that started in
// `startMode`, as the reader does (the theme, then the theme package), and
// gives the page colour the bars take and the last package styles sent.
async function openIn(startMode: 'light' | 'dark', bookMode: string, runtime: PackageRuntime | null) {
  setBridge({
    invoke: async (cmd: string) => (cmd === 'get_reader_theme' ? '{}' : cmd === 'read_reader_theme_package_runtime' ? runtime : null),
    listen: () => () => {},
    emit() {},
  } as never);
  const sent: ToSurface[] = [];
  const root = document.createElement('div');
  root.style.setProperty('--reader-startup-page-bg', startMode === 'dark' ? '#262626' : '#f7efe3');
  let hook: ReaderBookAppearance | null = null;
  const Probe = () => ((hook = useReaderBookAppearance((m) => sent.push(m), { root, mode: startMode })), null);
  const host = document.createElement('div');
  render(h(Probe, {}), host);
  await hook!.opened(stateIn(bookMode));
  await hook!.applyThemePackage();
  const styles = sent.filter((m) => m.type === 'package-styles').at(-1) as Extract<ToSurface, { type: 'package-styles' }>;
  render(null, host);
  return { bars: root.style.getPropertyValue('--reader-startup-page-bg'), mode: root.getAttribute('data-app-theme'), styles };
}

describe('the reader page of a book whose theme is not in the mode the page started in', () => {
  afterEach(() => setBridge(null));

  it.each([
    ['a dark book on a light page', 'light', 'dark', null, '#1d1d1d', ''],
    ['a light book on a dark page', 'dark', 'light', null, '#fafafa', ''],
    ['a dark book with a theme package', 'light', 'dark', darkPackage, '#203040', 'p{}\n.dark{}'],
    ['a light book with a theme package', 'dark', 'light', darkPackage, '#fefefe', 'p{}\n.light{}'],
  ] as const)('%s gives the bars the colour of the book\'s mode, under text of that mode', async (_, start, book, runtime, colour, css) => {
    const shown = await openIn(start, book, runtime);
    expect(shown).toEqual({ bars: colour, mode: book, styles: { type: 'package-styles', css, pageColour: colour } });
  });
});
