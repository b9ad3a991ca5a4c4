import { describe, expect, it } from 'vitest';
import { setBridge, type Bridge } from '../ipc';
import { useFakeTimersAndNoBridgeAfter } from '../ipc/controller_test_support';
import { BookAppearance, flowOf, modeOf, showPageMode, steppedFontScale, surfaceAppearance, withEntry, type AppearanceEntry, type BookThemeState, type ThemeDoc } from './reader_appearance';

const theme = (themeMode: string, font: ThemeDoc['typography']['font'] = { kind: 'classic' }, fontScale = 100): ThemeDoc => ({
  themeMode,
  typography: { fontScale, font, lineSpacing: 100 },
  appearances: {},
});

function state(followsGlobal: boolean, global = theme('system'), book = theme('dark')): BookThemeState {
  return {
    bookUuid: 'b1',
    followsGlobal,
    hasOverrides: !followsGlobal,
    overrideEntryIds: [],
    globalTheme: global,
    bookTheme: book,
    activeTheme: followsGlobal ? global : book,
    updatedAt: null,
  };
}

function backEnd(current: BookThemeState) {
  const calls: Array<[string, Record<string, unknown>]> = [];
  const bridge: Bridge = {
    async invoke(cmd, args) {
      const a = (args ?? {}) as Record<string, unknown>;
      calls.push([cmd, a]);
      if (cmd === 'update_reader_theme') return a.json;
      if (cmd === 'set_book_reader_theme_follows_global') current = { ...current, followsGlobal: a.followsGlobal as boolean };
      return JSON.stringify(current);
    },
    listen: () => () => {},
    emit() {},
  };
  setBridge(bridge);
  return calls;
}

useFakeTimersAndNoBridgeAfter();

describe('what the pages show of a theme', () => {
  it('takes the mode, the size and the font', () => {
    expect(modeOf(theme('dark'), 'light')).toBe('dark');
    expect(modeOf(theme('system'), 'dark')).toBe('dark');
    expect(surfaceAppearance(theme('light', { kind: 'classic' }, 120), 'dark', null)).toEqual({
      mode: 'light',
      fontScale: 120,
      fontFamily: 'SourceHanSerif, serif',
      serifFamily: 'SourceHanSerif, serif',
      sansFamily: 'system-ui, "Noto Sans", "Noto Sans CJK SC", sans-serif',
      preservePublicationFonts: true,
      fontWeightOffset: 0,
      lineSpacing: 100,
      paragraphSpacing: 100,
      horizontalMargin: 50,
      verticalMargin: 50,
      doubleColumn: true,
      justify: 'original',
      fontFace: null,
      hyphenate: true,
      themeColours: true,
    });
    // A book whose colours matter keeps them when the theme says so.
    const ownColours = theme('dark');
    ownColours.typography.autoInvertTextColor = false;
    expect(surfaceAppearance(ownColours, 'dark', null).themeColours).toBe(false);
    // The setting of hyphenation goes to the pages as it is.
    expect(surfaceAppearance(theme('light'), 'light', null, false).hyphenate).toBe(false);
    expect(surfaceAppearance(theme('light', { kind: 'modern' }), 'light', null).fontFamily).toContain('sans-serif');
    const custom = surfaceAppearance(theme('light', { kind: 'custom', localFontId: 'f1' }), 'light', 'data:font/ttf;base64,AA==');
    expect(custom.fontFace).toEqual({ family: 'bq-user-font-f1', source: 'data:font/ttf;base64,AA==' });
    expect(custom).toMatchObject({ fontFamily: '"bq-user-font-f1", SourceHanSerif, serif', serifFamily: custom.fontFamily, sansFamily: custom.fontFamily });
    // A user font whose bytes are not read yet shows in the classic serif.
    expect(surfaceAppearance(theme('light', { kind: 'custom', localFontId: 'f1' }), 'light', null).fontFamily).toBe('SourceHanSerif, serif');
    // Without the book's fonts, its generic families take the chosen font too.
    const replace = theme('light', { kind: 'classic' });
    replace.typography.originalFontPriority = false;
    replace.typography.fontWeightOffset = 100;
    expect(surfaceAppearance(replace, 'light', null)).toMatchObject({ preservePublicationFonts: false, sansFamily: 'SourceHanSerif, serif', fontWeightOffset: 100 });
  });

  it.each([
    [{ id: 'typography.line_spacing', value: 150 }, 'lineSpacing', 150],
    [{ id: 'typography.font_weight_offset', value: -100 }, 'fontWeightOffset', -100],
    [{ id: 'typography.horizontal_margin', value: 80 }, 'horizontalMargin', 80],
    [{ id: 'typography.double_column', value: false }, 'doubleColumn', false],
    [{ id: 'typography.original_font_priority', value: false }, 'originalFontPriority', false],
  ] as const)('puts %o into the typography member %s', (entry, member, value) => {
    const base = theme('light');
    const next = withEntry(base, entry as AppearanceEntry);
    expect(next.typography[member]).toBe(value);
    expect(base.typography[member]).not.toBe(value);
  });

  it('starts scrolled when the theme turns pages by scrolling', () => {
    expect(flowOf({ ...theme('light'), pageTurnMode: 'scroll' })).toBe('scrolled');
    expect(flowOf({ ...theme('light'), pageTurnMode: 'opacity' })).toBe('paginated');
  });

  it('puts an entry into a copy of the theme', () => {
    const base = theme('light');
    const next = withEntry(base, { id: 'typography.font_scale', value: 140 });
    expect(next.typography.fontScale).toBe(140);
    expect(base.typography.fontScale).toBe(100);
    expect(withEntry(base, { id: 'theme_mode', value: 'dark' }).themeMode).toBe('dark');
    expect(withEntry(base, { id: 'typography.font', value: { kind: 'custom', localFontId: 'x' } }).typography.font.localFontId).toBe('x');
    expect(next.appearances).toBe(base.appearances);
  });
});

describe('changing the appearance', () => {
  it('writes the global theme while the book follows it', async () => {
    const calls = backEnd(state(true));
    const a = new BookAppearance('b1');
    await a.load();
    await a.change({ id: 'typography.font_scale', value: 130 });
    const update = calls.find(([cmd]) => cmd === 'update_reader_theme')!;
    expect(JSON.parse(update[1].json as string).typography.fontScale).toBe(130);
    expect(calls.some(([cmd]) => cmd === 'set_book_reader_theme_override')).toBe(false);
  });

  it('writes the book entry while the book has its own theme', async () => {
    const calls = backEnd(state(true));
    const a = new BookAppearance('b1');
    await a.load();
    const own = await a.setBookOnly(true);
    expect(own.followsGlobal).toBe(false);
    expect(calls.at(-1)).toEqual(['set_book_reader_theme_follows_global', { bookUuid: 'b1', followsGlobal: false }]);
    await a.change({ id: 'theme_mode', value: 'dark' });
    expect(calls.at(-1)).toEqual(['set_book_reader_theme_override', { bookUuid: 'b1', entryId: 'theme_mode', valueJson: '"dark"' }]);
    expect(calls.some(([cmd]) => cmd === 'update_reader_theme')).toBe(false);
  });
});

describe('the pages\' mode on the reader page', () => {
  const fakeRoot = () => {
    const attributes: Record<string, string> = { 'data-startup-theme': 'light', 'data-app-theme': 'light' };
    const properties: Record<string, string> = {};
    return { attributes, properties, root: { setAttribute: (n: string, v: string) => void (attributes[n] = v), style: { setProperty: (n: string, v: string) => void (properties[n] = v) } } };
  };
  it.each([
    ['dark', null, '#1d1d1d'],
    ['light', null, '#fafafa'],
    ['dark', '#203040', '#203040'],
  ] as const)('%s pages (package colour %s) give the bars and panels the same mode', (mode, colour, background) => {
    const r = fakeRoot();
    showPageMode(r.root, mode, colour);
    // The panels' colours are chosen by data-app-theme: it stayed light
    // when the reader's theme turned dark.
    expect(r.attributes).toEqual({ 'data-startup-theme': mode, 'data-app-theme': mode });
    expect(r.properties).toEqual({ '--reader-startup-page-bg': background });
  });
});

describe('the text size by keys', () => {
  it.each([
    ['Ctrl+plus from the usual size', 100, 'in', 110],
    ['Ctrl+plus from a size between steps', 105, 'in', 110],
    ['Ctrl+minus from a size between steps', 105, 'out', 100],
    ['Ctrl+plus at the largest', 250, 'in', 250],
    ['Ctrl+minus at the smallest', 70, 'out', 70],
    ['Ctrl+minus from a size below the range', 40, 'out', 70],
    ['Ctrl+0', 180, 'actual', 100],
    ['Ctrl+plus on a size that is not a number', undefined, 'in', 110],
  ] as const)('%s', (_, current, step, expected) => {
    expect(steppedFontScale(current, step)).toBe(expected);
  });
});
