// @vitest-environment happy-dom
// The buttons of the main page's shell, named in each interface language.
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterEach, describe, expect, it } from 'vitest';
import { applyI18n, setLanguage } from '../i18n';

const shell = readFileSync(join(__dirname, '../../../assets/index.html'), 'utf8');

afterEach(() => setLanguage('en'));

describe('the main page shell', () => {
  it.each(['en', 'zh-Hans'] as const)('in %s names every button of the library view, each with a name of its own', (language) => {
    setLanguage(language);
    document.body.innerHTML = new DOMParser().parseFromString(shell, 'text/html').body.innerHTML;
    applyI18n(document);
    const names = [...document.querySelectorAll<HTMLButtonElement>('#view-library button')].map((b) => b.getAttribute('aria-label') ?? b.textContent?.trim() ?? '');
    expect(names.every((name) => name !== '')).toBe(true);
    expect(new Set(names).size).toBe(names.length);
  });

  it('names every sidebar button; only those showing no text of their own carry a tooltip, which would cover it', () => {
    document.body.innerHTML = new DOMParser().parseFromString(shell, 'text/html').body.innerHTML;
    applyI18n(document);
    const buttons = [...document.querySelectorAll<HTMLButtonElement>('#sidebar button.nav-item')];
    expect(buttons.length).toBeGreaterThan(4);
    for (const b of buttons) {
      expect(b.getAttribute('aria-label')).toBeTruthy();
      const label = b.querySelector('.nav-label');
      expect({ name: b.getAttribute('aria-label'), tooltip: b.title !== '' }).toEqual({ name: b.getAttribute('aria-label'), tooltip: !label });
      if (label) expect(label.textContent).toBe(b.getAttribute('aria-label'));
    }
  });

  it('says which view the window opens on: the tab lit is the one a screen reader hears as the current page', () => {
    document.body.innerHTML = new DOMParser().parseFromString(shell, 'text/html').body.innerHTML;
    const tabs = [...document.querySelectorAll<HTMLElement>('#sidebar .nav-item[data-target]')];
    expect(tabs.filter((tab) => tab.getAttribute('aria-current') === 'page')).toEqual(tabs.filter((tab) => tab.classList.contains('active')));
    expect(tabs.filter((tab) => tab.classList.contains('active'))).toHaveLength(1);
  });
});
