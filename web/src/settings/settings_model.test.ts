import { readFileSync } from 'node:fs';
import { describe, expect, it } from 'vitest';
import { en } from '../i18n/en';
import { kLanguages } from '../i18n';
import { kSections } from './settings_controller';
import { labelKey, sortLabelKey } from './settings_labels';
import {
  changeReaderTheme,
  effectiveAppTheme,
  encodeHighlightPalette,
  encodeLibrarySort,
  encodeTextMenu,
  highlightPalette,
  interfaceLanguage,
  kSortFields,
  kTextMenuActions,
  librarySort,
  headingPatternMode,
  kUsualTextHeadingPattern,
  librarySortOfField,
  librarySortToStore,
  libraryViewSort,
  newPaletteId,
  readerTheme,
  readingGoal,
  setHighlightAsMenuItem,
  textMenu,
  toggleTextMenuAction,
  wholeNumber,
  type ReaderTheme,
} from './settings_model';

describe('app theme and language', () => {
  it.each([
    ['system', false, 'light'],
    ['system', true, 'dark'],
    ['light', true, 'light'],
    ['dark', false, 'dark'],
  ] as const)('mode %s with a dark system %s paints %s', (mode, systemDark, painted) => {
    expect(effectiveAppTheme(mode, systemDark)).toBe(painted);
  });

  it.each([
    [undefined, 'en-US', 'en'],
    ['', 'zh-CN', 'zh-Hans'],
    ['zh-Hans', 'en-US', 'zh-Hans'],
    ['en', 'zh-CN', 'en'],
    ['ja', 'en-US', 'ja'],
  ])('setting %s with the system in %s gives %s', (setting, system, lang) => {
    expect(interfaceLanguage(setting, system)).toBe(lang);
  });
});

describe('library sort', () => {
  it.each([
    [undefined, { field: 'recent_read', order: 'descending' }],
    ['not json', { field: 'recent_read', order: 'descending' }],
    ['{"field":"title","order":"ascending"}', { field: 'title', order: 'ascending' }],
    ['{"field":"shelf","order":"sideways"}', { field: 'recent_read', order: 'descending' }],
  ])('stored %s reads as %o', (stored, sort) => {
    expect(librarySort(stored === undefined ? {} : { 'library.sort.v1': stored })).toEqual(sort);
  });

  it('stores a manual order ascending whatever the order control says', () => {
    expect(encodeLibrarySort({ field: 'manual', order: 'descending' })).toBe('{"field":"manual","order":"ascending"}');
    expect(encodeLibrarySort({ field: 'author', order: 'descending' })).toBe('{"field":"author","order":"descending"}');
  });

  it.each([
    [{ field: 'recent_read', order: 'descending' }, { field: 'recentRead', order: 'desc' }],
    [{ field: 'added_time', order: 'ascending' }, { field: 'addedTime', order: 'asc' }],
    [{ field: 'size', order: 'descending' }, { field: 'size', order: 'desc' }],
  ] as const)('%o sorts the library view as %o', (sort, view) => {
    expect(libraryViewSort(sort)).toEqual(view);
  });

  // A field chosen in the settings starts in its own direction.
  it('chooses each field in its own direction', () => {
    const fields = ['recent_read', 'added_time', 'title', 'author', 'size', 'manual'] as const;
    expect(fields.map((field) => librarySortOfField(field).order)).toEqual(['descending', 'descending', 'ascending', 'ascending', 'descending', 'ascending']);
  });

  it.each([
    [{ field: 'title', order: 'asc' }, undefined, '{"field":"title","order":"ascending"}'],
    [{ field: 'addedTime', order: 'desc' }, '{"field":"title","order":"ascending"}', '{"field":"added_time","order":"descending"}'],
    [{ field: 'recentRead', order: 'desc' }, undefined, null],
    [{ field: 'title', order: 'asc' }, '{"field":"title","order":"ascending"}', null],
    // A manual order is stored ascending; a view turned round under it stores nothing new.
    [{ field: 'manual', order: 'desc' }, '{"field":"manual","order":"ascending"}', null],
  ] as const)('the library view sorted %o over stored %s stores %s', (view, stored, text) => {
    expect(librarySortToStore(view, stored === undefined ? {} : { 'library.sort.v1': stored })).toBe(text);
    // What is stored reads back as the view's sort.
    if (text) expect(libraryViewSort(librarySort({ 'library.sort.v1': text }))).toEqual(view);
  });
});

describe('text menu', () => {
  it.each([
    ['["copy","note","auto"]', { actions: ['copy', 'note', 'auto'], highlightAsMenuItem: false }],
    ['[["copy","highlight","note"],true]', { actions: ['copy', 'highlight', 'note'], highlightAsMenuItem: true }],
    ['{"actions":["copy","web","ask"],"highlightAsMenuItem":false}', { actions: ['copy', 'web', 'ask'], highlightAsMenuItem: false }],
    ['{"other":1}', { actions: ['copy', 'note', 'auto'], highlightAsMenuItem: false }],
  ])('stored %s reads as %o', (stored, menu) => {
    expect(textMenu({ 'reader.text_menu.v1': stored })).toEqual(menu);
  });

  it('adds an action last, removes one, never removes copy', () => {
    const menu = { actions: ['copy', 'note', 'auto'], highlightAsMenuItem: false };
    expect(toggleTextMenuAction(menu, 'web', true).actions).toEqual(['copy', 'note', 'auto', 'web']);
    expect(toggleTextMenuAction(menu, 'note', false).actions).toEqual(['copy', 'auto']);
    expect(toggleTextMenuAction(menu, 'copy', false)).toBe(menu);
  });

  it('takes highlight out of the actions when the colour row comes back', () => {
    const menu = { actions: ['copy', 'highlight', 'note'], highlightAsMenuItem: true };
    expect(setHighlightAsMenuItem(menu, false)).toEqual({ actions: ['copy', 'note'], highlightAsMenuItem: false });
    expect(encodeTextMenu(setHighlightAsMenuItem(menu, true))).toBe('{"actions":["copy","highlight","note"],"highlightAsMenuItem":true}');
  });
});

describe('reading goal and numbers', () => {
  it('reads the stored goal, and nothing from a damaged one', () => {
    expect(readingGoal({ 'reading.goal.v1': '{"daily_read_minutes":30,"yearly_finished_book_count":12}' })).toEqual({ daily_read_minutes: 30, yearly_finished_book_count: 12 });
    expect(readingGoal({ 'reading.goal.v1': '{"daily_read_minutes":"30"}' })).toBeNull();
  });

  it.each([
    ['45', 45],
    [' 1441 ', 1441],
    ['-1', -1],
    ['1.5', null],
    ['', null],
    ['12 books', null],
    ['99999999999999999999', null],
  ])('%j is %s', (text, n) => {
    expect(wholeNumber(text)).toBe(n);
  });
});

describe('highlight palette', () => {
  const stored = '{"version":1,"items":[{"id":"yellow","name":"yellow","color":"#F6D768"},{"id":"green","name":"green","color":"#77C98F"}]}';

  it('reads the items and writes them back as a version 1 palette', () => {
    const items = highlightPalette({ 'reader.highlight_palette.v1': stored });
    expect(items.map((i) => i.id)).toEqual(['yellow', 'green']);
    expect(encodeHighlightPalette(items)).toBe(stored);
  });

  it('gives a new colour an id no item has', () => {
    expect(newPaletteId([{ id: 'color-3', name: 'a', color: '#000000' }, { id: 'b', name: 'b', color: '#111111' }])).toBe('color-4');
    expect(newPaletteId([{ id: 'color-2', name: 'a', color: '#000000' }])).toBe('color-3');
  });
});

describe('reader theme changes', () => {
  const theme: ReaderTheme = {
    schemaVersion: 11,
    themeMode: 'system',
    pageTurnMode: 'curl',
    typography: { fontScale: 100, lineSpacing: 100, horizontalMargin: 50, verticalMargin: 50, columnGap: 88, font: { kind: 'classic', chineseGlyph: 'original' } },
    appearances: { light: {}, dark: {} },
  };

  it.each([
    [{ kind: 'layout', value: 'scrolled' }, 'curl', 'scroll'],
    [{ kind: 'layout', value: 'paginated' }, 'curl', 'curl'],
    [{ kind: 'layout', value: 'paginated' }, 'scroll', 'opacity'],
  ] as const)('%o from page turn %s gives %s', (change, before, after) => {
    expect(changeReaderTheme({ ...theme, pageTurnMode: before }, change).pageTurnMode).toBe(after);
  });

  it('changes one member, keeps the others and leaves the original alone', () => {
    const bigger = changeReaderTheme(theme, { kind: 'fontScale', value: 140 });
    expect(bigger.typography.fontScale).toBe(140);
    expect(bigger.typography.columnGap).toBe(88);
    expect(bigger.appearances).toBe(theme.appearances);
    const modern = changeReaderTheme(theme, { kind: 'fontKind', value: 'modern' });
    expect(modern.typography.font).toEqual({ kind: 'modern', chineseGlyph: 'original' });
    expect(theme.typography.fontScale).toBe(100);
    expect(theme.typography.font.kind).toBe('classic');
    const scripts = changeReaderTheme(theme, { kind: 'allowJavaScript', value: true });
    expect([scripts.allowJavaScript, scripts.typography.fontScale, theme.allowJavaScript]).toEqual([true, 100, undefined]);
  });

  it('reads only a document with typography and font', () => {
    expect(readerTheme({ 'reader.theme.v1': JSON.stringify(theme) })?.pageTurnMode).toBe('curl');
    expect(readerTheme({ 'reader.theme.v1': '{}' })).toBeNull();
    expect(readerTheme({})).toBeNull();
  });
});

describe('labels', () => {
  it('has an interface text for every choice the view offers', () => {
    const keys = [
      ...['system', 'light', 'dark'].map((v) => labelKey('theme', v)),
      ...['', ...kLanguages].map((v) => labelKey('language', v)),
      ...['classic', 'modern', 'custom'].map((v) => labelKey('font', v)),
      ...['paginated', 'scrolled'].map((v) => labelKey('layout', v)),
      ...kTextMenuActions.map((v) => labelKey('text_menu', v)),
      ...kSections.map((v) => labelKey('section', v)),
      ...kSortFields.map((f) => sortLabelKey(f)),
    ];
    for (const key of keys) expect(en[key], key).toBeTruthy();
  });
});

describe('the chapter heading pattern', () => {
  it.each([
    [undefined, 'usual'],
    ['', 'usual'],
    ['  ', 'usual'],
    [kUsualTextHeadingPattern, 'usual'],
    [` ${kUsualTextHeadingPattern} `, 'usual'],
    ['^Chapter \\d+', 'own'],
  ])('stored %s reads as the %s headings', (stored, mode) => {
    expect(headingPatternMode(stored)).toBe(mode);
  });

  it('is the pattern the back end keeps for a blank value', () => {
    const registry = readFileSync(new URL('../../../core/domain/settings_registry.cpp', import.meta.url), 'utf8');
    const cpp = /kDefaultTextHeadingPattern =\s*R"\((.*)\)";/.exec(registry);
    expect(cpp?.[1]).toBe(kUsualTextHeadingPattern);
  });
});
