import { describe, expect, it } from 'vitest';
import { pairSpreads, type SpreadSection } from './spread_pairs';

// Pages named by number; "~" reflowing, then "c" centre, "l" / "r" a spread
// side.
function pages(list: string): Array<SpreadSection & { name: string }> {
  return list.split(' ').map((token) => {
    const name = token.replace(/~?[clr]?$/, '');
    const marks = token.slice(name.length);
    const side = marks.replace('~', '');
    return {
      name,
      ...(side === 'c' ? { pageSpread: 'center' as const } : side === 'l' ? { pageSpread: 'left' as const } : side === 'r' ? { pageSpread: 'right' as const } : {}),
      ...(marks.startsWith('~') ? { layout: 'reflowable' } : {}),
    };
  });
}

// Each spread as "left|right", or "[centre]" ("~" for a reflowing one, then
// the side its first page asks for).
function shown(list: string, rtl: boolean, spread?: string): string {
  return pairSpreads(pages(list), rtl, spread)
    .map((s) =>
      s.center ? `[${s.center.name}${s.reflow ? `~${s.side?.[0] ?? ''}` : ''}]` : `${s.left?.name ?? '-'}|${s.right?.name ?? '-'}`,
    )
    .join(' ');
}

describe('pairSpreads', () => {
  it.each([
    ['left to right: the first page alone on the right, then pairs', '1 2 3 4 5', false, '-|1 2|3 4|5'],
    ['right to left: the first page alone on the right, then pairs from the right', '1 2 3 4 5', true, '-|1 3|2 5|4'],
    ['right to left with a centred page and one asked for on the right', '1 2 3 4c 5r', true, '-|1 3|2 [4] -|5'],
    ['right to left with a first page asked for on the left', '1l 2 3', true, '1|- 3|2'],
    ['a page asked for on the left after the lone first page', '1 2l 3', true, '-|1 2|- -|3'],
    ['left to right with a page asked for on the left', '1 2 3l 4', false, '-|1 2|- 3|4'],
    ['an item that reflows between fixed pages', '1 2~ 3 4', false, '-|1 [2~] 3|4'],
    ['an item that reflows first', '1~ 2 3', true, '[1~] 3|2'],
    // A reflowing item that asks for a side: the pages after it pair as
    // after a fixed page on that side, the other half left blank.
    ['left to right, an item that reflows on the left', '1 2~l 3 4 5', false, '-|1 [2~l] -|3 4|5'],
    ['left to right, an item that reflows on the right', '1 2~r 3 4', false, '-|1 [2~r] 3|4'],
    ['right to left, an item that reflows on the right', '1 2~r 3 4 5', true, '-|1 [2~r] 3|- 5|4'],
    ['right to left, an item that reflows on the left', '1 2~l 3 4', true, '-|1 [2~l] 4|3'],
    ['an item that reflows in the centre', '1 2~c 3 4', false, '-|1 [2~c] 3|4'],
    ['a page asked for on a side right after a reflowing one', '1~l 2l 3r', false, '[1~l] 2|3'],
    ['two reflowing items one after the other', '1~r 2~l 3', false, '[1~r] [2~l] -|3'],
    ['an item that reflows last', '1 2~l', false, '-|1 [2~l]'],
    // Pages that all ask for their sides pair as they ask, a side asked
    // for twice leaving the other half blank.
    ['left to right, every page on the side it asks for', '1l 2r 3l 4r', false, '1|2 3|4'],
    ['right to left, every page on the side it asks for', '1r 2l 3r 4l', true, '2|1 4|3'],
    ['two pages that ask for the left', '1l 2l 3', false, '1|- 2|3'],
  ])('%s', (_, list, rtl, expected) => {
    expect(shown(list, rtl)).toBe(expected);
  });

  it('stands a comic cover alone in the centre, the pages after it paired as after a lone first page, and a last page left without one beside it', () => {
    const comic = (list: string, rtl = false) =>
      pairSpreads(pages(list), rtl, undefined, { coverAlone: true, lastAlone: true })
        .map((s) => (s.center ? `[${s.center.name}]` : `${s.left?.name ?? '-'}|${s.right?.name ?? '-'}`))
        .join(' ');
    expect(comic('1 2 3 4 5')).toBe('[1] 2|3 4|5');
    expect(comic('1 2 3 4 5', true)).toBe('[1] 3|2 5|4');
    expect(comic('1 2 3 4')).toBe('[1] 2|3 [4]');
    expect(comic('1 2 3 4', true)).toBe('[1] 3|2 [4]');
    expect(comic('1 2')).toBe('[1] [2]');
    expect(comic('1')).toBe('[1]');
    // A page that asks for a side keeps it, the first or the last.
    expect(comic('1r 2 3')).toBe('-|1 2|3');
    expect(comic('1 2 3 4l')).toBe('[1] 2|3 4|-');
  });

  it('shows every page alone without spreads, the reflowing ones marked', () => {
    expect(shown('1 2~ 3', true, 'none')).toBe('[1] [2~] [3]');
  });
});
