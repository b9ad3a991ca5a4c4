import { describe, expect, it } from 'vitest';
import { LinkHistory } from './link_history';

// Steps through a history: "follow X" from place X, "back@H"/"forward@H"
// from place H; each step's result is the place gone to (or null).
function run(steps: string[]): { went: (string | null)[]; back: boolean; forward: boolean } {
  const h = new LinkHistory();
  const went: (string | null)[] = [];
  for (const step of steps) {
    const [kind, place] = step.split(/[ @]/);
    if (kind === 'follow') h.followed(place);
    else went.push(kind === 'back' ? h.back(place) : h.forward(place));
  }
  return { went, ...h.steps };
}

describe('LinkHistory', () => {
  it.each([
    ['nothing followed: no way back', ['back@a'], [null], false, false],
    ['back to where the link was followed', ['follow a', 'back@n'], ['a'], false, true],
    ['back, then forward to the note again', ['follow a', 'back@n', 'forward@a'], ['a', 'n'], true, false],
    ['two links, back twice in turn', ['follow a', 'follow b', 'back@c', 'back@b'], ['b', 'a'], false, true],
    ['a link after going back drops what lay ahead', ['follow a', 'follow b', 'back@c', 'follow b2', 'forward@x'], ['b', null], true, false],
    ['the same place left twice is kept once', ['follow a', 'follow a', 'back@n', 'back@a'], ['a', null], false, true],
    ['no forward with nothing ahead', ['follow a', 'forward@n'], [null], true, false],
  ])('%s', (_, steps, went, back, forward) => {
    expect(run(steps)).toEqual({ went, back, forward });
  });

  it('keeps the latest hundred places', () => {
    const h = new LinkHistory();
    for (let i = 0; i < 150; i++) h.followed(`p${i}`);
    let last: string | null = null;
    let count = 0;
    for (let to = h.back(null); to !== null; to = h.back(null)) [last, count] = [to, count + 1];
    expect([count, last]).toEqual([100, 'p50']);
  });

  it('clear leaves no way back or forward', () => {
    const h = new LinkHistory();
    h.followed('a');
    h.back('n');
    h.clear();
    expect(h.steps).toEqual({ back: false, forward: false });
  });
});
