// @vitest-environment happy-dom
// The hint line beside a settings control is tied to it (aria-describedby),
// so that a screen reader says it when the control takes the focus; only
// shown beside it, the hint was never heard by one who reaches the control
// with Tab.
import { render } from 'preact';
import { afterEach, expect, it } from 'vitest';
import { setBridge } from '../ipc';
import { t, type MessageKey } from '../i18n';
import type { Section } from './settings_controller';
import { openSettingsPage } from './settings_test_support';

const kValues: Record<string, string> = {
  'reader.theme.v1': JSON.stringify({ schemaVersion: 11, themeMode: 'system', pageTurnMode: 'opacity', typography: { fontScale: 100, lineSpacing: 100, horizontalMargin: 50, verticalMargin: 50, font: { kind: 'classic' } }, appearances: {} }),
  'import.text_heading_regex': '',
  'tts.provider': 'system',
};

afterEach(() => {
  render(null, document.body);
  document.body.innerHTML = '';
  setBridge(null);
});

it.each<[Section, string, MessageKey]>([
  ['reader', '.text-menu input[type="checkbox"]', 'settings.text_menu.hint'],
  ['import', '[role="radiogroup"]', 'settings.import.usual_hint'],
  ['read_aloud', '[role="radiogroup"]', 'settings.tts.english_only'],
  ['read_aloud', '#settings-tts-speed', 'settings.tts.speed_hint'],
  ['fonts', '#settings-fonts-import', 'settings.fonts.hint'],
  ['reader_themes', '.themes-drop button', 'settings.themes.drop_hint'],
  ['data', '#settings-export-library', 'settings.data.export_hint'],
  ['data', '#settings-data-restore', 'settings.data.restore_hint'],
  ['maintenance', '#settings-clear-cache-button', 'settings.maintenance.cache_hint'],
  ['diagnostics', '#settings-save-diagnostics', 'settings.diagnostics.bundle_contents'],
])('on the %s page, %s is described by its hint', async (section, control, hint) => {
  setBridge({
    invoke: async (cmd: string) => {
      if (cmd === 'get_settings_projection') return { entries: Object.entries(kValues).map(([key, value]) => ({ key, value })) };
      // Every list the pages read is empty.
      return [];
    },
    listen: () => () => {},
    emit() {},
  } as never);
  const { host } = await openSettingsPage(section);
  const el = host.querySelector(control);
  expect(el, control).not.toBeNull();
  const ids = (el!.getAttribute('aria-describedby') ?? '').split(/\s+/).filter(Boolean);
  expect(ids.map((id) => document.getElementById(id)?.textContent?.trim())).toContain(t(hint));
});
