// The settings panel open at one page, as the tests of its pages show it:
// rendered into a host of its own over the bridge the test set, once the
// page's first replies came.
import { h, render } from 'preact';
import { SettingsController, type Section } from './settings_controller';
import { SettingsView } from './settings_view';

export const settle = async () => {
  for (let i = 0; i < 8; i++) await new Promise((r) => setTimeout(r, 0));
};

export async function openSettingsPage(section: Section): Promise<{ host: HTMLElement; s: SettingsController }> {
  const host = document.createElement('div');
  document.body.append(host);
  const s = new SettingsController();
  await s.start();
  s.show(section);
  render(h(SettingsView, { s, returnFocus: () => {} }), host);
  await settle();
  return { host, s };
}
