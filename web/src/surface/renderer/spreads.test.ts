import { describe, expect, it } from 'vitest';
import { buildSpreads, type SpreadSection } from './spreads';

// Pages named by number; "c" centre, "l" / "r" a spread side, "~" reflowing.
function pages(list: string): Array<SpreadSection & { name: string }> {
  return list.split(' ').map((token) => {
    const name = token.replace(/[clr~]$/, '');
    const mark = token.slice(name.length);
    return {
      name,
      ...(mark === 'c' ? { pageSpread: 'center' as const } : mark === 'l' ? { pageSpread: 'left' as const } : mark === 'r' ? { pageSpread: 'right' as const } : {}),
      ...(mark === '~' ? { layout: 'reflowable' } : {}),
    };
  });
}

// Each spread as "left|right", or "[centre]" ("~" for a reflowing one).
function shown(list: string, rtl: boolean, spread?: string): string {
  return buildSpreads(pages(list), rtl, spread)
    .map((s) => (s.center ? `[${s.center.name}${s.reflow ? '~' : ''}]` : `${s.left?.name ?? '-'}|${s.right?.name ?? '-'}`))
    .join(' ');
}

describe('buildSpreads', () => {
  it.each([
    ['left to right: the first page alone on the right, then pairs', '1 2 3 4 5', false, '-|1 2|3 4|5'],
    ['right to left: the first page alone on the right, then pairs from the right', '1 2 3 4 5', true, '-|1 3|2 5|4'],
    ['right to left with a centred page and one asked for on the right', '1 2 3 4c 5r', true, '-|1 3|2 [4] -|5'],
    ['right to left with a first page asked for on the left', '1l 2 3', true, '1|- 3|2'],
    ['a page asked for on the left after the lone first page', '1 2l 3', true, '-|1 2|- -|3'],
    ['left to right with a page asked for on the left', '1 2 3l 4', false, '-|1 2|- 3|4'],
    ['an item that reflows between fixed pages', '1 2~ 3 4', false, '-|1 [2~] 3|4'],
    ['an item that reflows first', '1~ 2 3', true, '[1~] 3|2'],
  ])('%s', (_, list, rtl, expected) => {
    expect(shown(list, rtl)).toBe(expected);
  });

  it('shows every page alone without spreads, the reflowing ones marked', () => {
    expect(shown('1 2~ 3', true, 'none')).toBe('[1] [2~] [3]');
  });
});
