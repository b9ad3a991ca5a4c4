// The contrast of the accent-coloured labels of selected items (the side
// bar's active view, the Settings panel's active section), read from the
// style sheets themselves, in both themes.
import { readFileSync } from 'node:fs';
import { describe, expect, it } from 'vitest';
import { colour, over, ratio } from '../contrast_test_support';

const mainCss = readFileSync(new URL('./main.css', import.meta.url), 'utf8');
const settingsCss = readFileSync(new URL('../settings/settings.css', import.meta.url), 'utf8');

// The custom properties of the first rule whose selector starts with `selector`.
function variables(selector: string): Record<string, string> {
  const start = mainCss.indexOf(`${selector}`);
  const body = mainCss.slice(mainCss.indexOf('{', start) + 1, mainCss.indexOf('}', start));
  const vars: Record<string, string> = {};
  for (const m of body.matchAll(/--([\w-]+):\s*([^;]+);/g)) vars[m[1]] = m[2].trim();
  return vars;
}

describe('selected labels', () => {
  it('the rules paint the accent on the hover tint', () => {
    expect(mainCss).toMatch(/\.nav-item\.active \{ background: var\(--hover\); color: var\(--accent\);/);
    expect(settingsCss).toMatch(/\.settings-sections button\[aria-selected='true'\] \{ background: var\(--hover\); color: var\(--accent\);/);
  });

  it.each([
    ['light', ':root {'],
    ['dark', ":root[data-app-theme='dark']"],
  ])('in the %s theme reach 4.5:1 on the side bar and section list', (_, selector) => {
    const light = variables(':root {');
    const v = { ...light, ...variables(selector) };
    // Both lists stand on --surface.
    const background = over(colour(v.hover), colour(v.surface));
    expect(ratio(colour(v.accent), background)).toBeGreaterThanOrEqual(4.5);
  });
});
