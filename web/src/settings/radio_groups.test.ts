// @vitest-environment happy-dom
// A group of choices is one Tab stop, as the desktop's radio groups are: the
// chosen choice takes the focus from Tab and the arrows move within the
// group, so Tab does not walk through every choice of every group.
import { render } from 'preact';
import { afterEach, expect, it } from 'vitest';
import { setBridge } from '../ipc';
import type { Section } from './settings_controller';
import { openSettingsPage } from './settings_test_support';

const kValues: Record<string, string> = {
  'app.theme_mode': 'dark',
  'reader.theme.v1': JSON.stringify({ schemaVersion: 11, themeMode: 'light', pageTurnMode: 'opacity', typography: { fontScale: 100, lineSpacing: 100, horizontalMargin: 50, verticalMargin: 50, font: { kind: 'classic' } }, appearances: {} }),
  'import.text_heading_regex': '',
  'tts.provider': 'custom',
};

afterEach(() => {
  render(null, document.body);
  document.body.innerHTML = '';
  setBridge(null);
});

it.each<[Section, number]>([
  ['appearance', 1],
  ['reader', 1],
  ['import', 1],
  ['read_aloud', 1],
])('on the %s page, each group of choices has one Tab stop, its chosen choice', async (section, groups) => {
  setBridge({
    invoke: async (cmd: string) => (cmd === 'get_settings_projection' ? { entries: Object.entries(kValues).map(([key, value]) => ({ key, value })) } : []),
    listen: () => () => {},
    emit() {},
  } as never);
  const { host } = await openSettingsPage(section);
  const found = Array.from(host.querySelectorAll('[role="radiogroup"]'));
  expect(found.length).toBeGreaterThanOrEqual(groups);
  for (const group of found) {
    const radios = Array.from(group.querySelectorAll<HTMLElement>('[role="radio"]'));
    const stops = radios.filter((r) => r.tabIndex >= 0);
    expect(stops, group.getAttribute('aria-label') ?? '').toHaveLength(1);
    const checked = radios.find((r) => r.getAttribute('aria-checked') === 'true');
    expect(stops[0]).toBe(checked ?? radios[0]);
  }
});
