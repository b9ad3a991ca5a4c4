// @vitest-environment happy-dom
// A search's matches must be seen in every theme the reader offers: the
// marked words of the panel's list read at 4.5:1 against their mark, and
// the outline drawn round a match on the page stands out at 3:1 from the
// page, as it is blended over it. The figures come from the style sheets'
// own colour tokens, so that a change of a theme's colours cannot lose them.
import { readFileSync } from 'node:fs';
import { describe, expect, it } from 'vitest';
import { colour, over, ratio, type Rgba } from '../contrast_test_support';
import { kPageBackground, type Mode } from './reader_appearance';

const readerCss = readFileSync(`${process.cwd()}/src/reader/reader.css`, 'utf8');
const surfaceCss = readFileSync(`${process.cwd()}/src/surface/surface.css`, 'utf8');

// The custom properties a sheet sets on the root, and over them those of
// the root marked with the mode by `attribute`.
function tokens(css: string, attribute: string, mode: Mode): Record<string, string> {
  const found: Record<string, string> = {};
  const read = (selector: string) => {
    const escaped = selector.replace(/[[\]'()]/g, (c) => `\\${c}`);
    for (const block of css.matchAll(new RegExp(`(?:^|[\\n}])\\s*${escaped}\\s*\\{([^}]*)\\}`, 'g')))
      for (const [, name, value] of block[1].matchAll(/(--[\w-]+)\s*:\s*([^;]+);?/g)) found[name] = value.trim();
  };
  read(':root');
  read(`:root[${attribute}='${mode}']`);
  return found;
}

// The colour `top` leaves on `page` in the blend the overlay is drawn with.
function blended(top: Rgba, page: Rgba, blend: string): Rgba {
  const mix = (c: number, p: number) => (blend === 'multiply' ? (c * p) / 255 : blend === 'screen' ? 255 - ((255 - c) * (255 - p)) / 255 : c);
  return over([0, 1, 2].map((i) => mix(top[i], page[i])).concat(top[3]) as Rgba, page);
}

const modes = Object.keys(kPageBackground) as Mode[];

describe.each(modes)('in the %s theme', (mode) => {
  it('a match in the search list reads at 4.5:1 on its mark', () => {
    const t = tokens(readerCss, 'data-app-theme', mode);
    expect(readerCss).toMatch(/\.reader-panel-text mark \{[^}]*background: var\(--r-mark-bg\); color: var\(--r-mark-text\);/);
    const mark = over(colour(t['--r-mark-bg']), colour(t['--r-raised']));
    expect(ratio(colour(t['--r-mark-text']), mark)).toBeGreaterThanOrEqual(4.5);
  });

  // The theme's own page, and a theme package's page of that mode (a sepia
  // one, a black one) which keeps the mode's overlay colours.
  const pages = mode === 'dark' ? [kPageBackground[mode], '#000000', '#2b2620'] : [kPageBackground[mode], '#f4ecd8', '#ffffff'];
  it.each(pages)('a match outlined on the page %s stands out at 3:1', (page) => {
    const t = tokens(surfaceCss, 'data-reader-surface-startup-theme', mode);
    const ground = colour(page);
    expect(ratio(blended(colour(t['--bq-search-outline']), ground, t['--bq-overlay-blend']), ground)).toBeGreaterThanOrEqual(3);
  });
});

it('draws the search outline and the overlay in the theme tokens', async () => {
  const { Overlayer } = await import('../surface/renderer/text/highlight_overlay');
  const overlay = new Overlayer();
  const g = Overlayer.outline([{ left: 0, top: 0, right: 10, bottom: 10 }]);
  expect(g.style.getPropertyValue('stroke')).toBe('var(--bq-search-outline, red)');
  expect(overlay.element.style.getPropertyValue('mix-blend-mode')).toBe('var(--bq-overlay-blend, multiply)');
});
