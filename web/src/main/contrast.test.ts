// The contrast of the accent-coloured labels of selected items (the side
// bar's active view, the Settings panel's active section), read from the
// style sheets themselves, in both themes.
import { readFileSync } from 'node:fs';
import { describe, expect, it } from 'vitest';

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

type Rgba = [number, number, number, number];
function colour(text: string): Rgba {
  const hex = /^#([0-9a-f]{6})$/i.exec(text);
  if (hex) return [0, 2, 4].map((i) => parseInt(hex[1].slice(i, i + 2), 16)).concat(1) as Rgba;
  const rgba = /^rgba\((\d+),\s*(\d+),\s*(\d+),\s*([\d.]+)\)$/.exec(text);
  if (rgba) return [Number(rgba[1]), Number(rgba[2]), Number(rgba[3]), Number(rgba[4])];
  throw new Error(`not a colour: ${text}`);
}
const over = (top: Rgba, below: Rgba): Rgba => [0, 1, 2].map((i) => top[i] * top[3] + below[i] * (1 - top[3])).concat(1) as Rgba;
function luminance(c: Rgba): number {
  const lin = (v: number) => ((v /= 255) <= 0.04045 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4);
  return 0.2126 * lin(c[0]) + 0.7152 * lin(c[1]) + 0.0722 * lin(c[2]);
}
function ratio(a: Rgba, b: Rgba): number {
  const [hi, lo] = [luminance(a), luminance(b)].sort((x, y) => y - x);
  return (hi + 0.05) / (lo + 0.05);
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
