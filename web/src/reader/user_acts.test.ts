import { describe, expect, it } from 'vitest';
import { actOnReport, actsOf, bookInputOf, kMoveActs, kPressActs, kSelectionActs, kWheelActs, UserActs, type ActKind } from './user_acts';

function manual() {
  let now = 10_000;
  const due = new Set<{ at: number; fn: () => void }>();
  const timers = {
    setTimeout: (fn: () => void, ms: number) => {
      const t = { at: now + ms, fn };
      due.add(t);
      return t;
    },
    clearTimeout: (t: unknown) => void due.delete(t as { at: number; fn: () => void }),
  };
  const advance = (ms: number) => {
    now += ms;
    for (const t of [...due]) if (t.at <= now) (due.delete(t), t.fn());
  };
  return { acts: new UserActs(() => now, timers), advance };
}

describe('UserActs', () => {
  // [what, the act seen and how long before the report (ms), the report's needs, caused]
  it.each([
    ['a move after a key that moves the page itself', ['moving-key', 200], kMoveActs, true],
    ['a move after any other key', ['key', 200], kMoveActs, false],
    ['a move the reader page asked for, its section slow to load', ['command', 2500], kMoveActs, true],
    ['a move long after the last key', ['moving-key', 3500], kMoveActs, false],
    ['a move with nothing done', null, kMoveActs, false],
    ['a selection after a press', ['pointer', 100], kSelectionActs, true],
    ['a selection after the wheel alone', ['wheel', 100], kSelectionActs, false],
    ['a selection after a move the reader page asked for', ['command', 100], kSelectionActs, false],
    ['a highlight pressed after a key', ['key', 100], kPressActs, false],
    ['a zoom by the wheel after the wheel', ['wheel', 300], kWheelActs, true],
    ['a zoom by the wheel after a press', ['pointer', 300], kWheelActs, false],
  ] as Array<[string, [ActKind, number] | null, typeof kMoveActs, boolean]>)('%s: %s', async (_, seen, needs, caused) => {
    const { acts, advance } = manual();
    if (seen) {
      acts.saw(seen[0]);
      advance(seen[1]);
    }
    const answer = acts.caused(needs);
    advance(600);
    expect(await answer).toBe(caused);
  });

  it('waits a moment for the shell to report the input that caused a report', async () => {
    const { acts, advance } = manual();
    const early = acts.caused(kSelectionActs);
    advance(100);
    acts.saw('pointer');
    expect(await early).toBe(true);
  });

  it('takes no input of another kind, nor one too late, for the cause', async () => {
    const { acts, advance } = manual();
    const other = acts.caused(kPressActs);
    advance(1600);
    acts.saw('key');
    advance(400);
    const late = acts.caused(kPressActs);
    advance(600);
    acts.saw('pointer');
    expect([await other, await late]).toEqual([false, false]);
  });

  it('forgets what was done in the last book', async () => {
    const { acts, advance } = manual();
    acts.saw('key');
    const waiting = acts.caused(kPressActs);
    acts.forget();
    const after = acts.caused(kMoveActs);
    advance(600);
    expect([await waiting, await after]).toEqual([false, false]);
  });
});

describe('bookInputOf', () => {
  it.each([
    [{ kind: 'key', key: 'b', shift: false, ctrl: true, alt: false, editable: false }, { kind: 'key', key: 'b', shift: false, ctrl: true, alt: false, editable: false }],
    [{ kind: 'pointer', x: 4 }, { kind: 'pointer' }],
    [{ kind: 'wheel' }, { kind: 'wheel' }],
    [{ kind: 'key', key: 'b', ctrl: true }, null],
    [{ kind: 'key', key: '', shift: false, ctrl: false, alt: false, editable: false }, null],
    [{ kind: 'command' }, null],
    [null, null],
    ['pointer', null],
  ])('%j is %j', (payload, input) => {
    expect(bookInputOf(payload)).toEqual(input);
  });
});

describe('actsOf', () => {
  const key = (k: string, ctrl = false) => ({ kind: 'key' as const, key: k, shift: false, ctrl, alt: false, editable: false });
  it.each([
    // Keys the reader page turns pages for count as its own command.
    ['Ctrl+B', key('b', true), ['key']],
    ['End', key('End'), ['key']],
    ['a letter', key('x'), ['key']],
    ['ArrowDown, a line of a scrolled page', key('ArrowDown'), ['key', 'moving-key']],
    ['Enter, a focused link followed', key('Enter'), ['key', 'moving-key']],
    ['a press', { kind: 'pointer' as const }, ['pointer']],
    ['the wheel', { kind: 'wheel' as const }, ['wheel']],
  ])('%s counts as %j', (_, input, acts) => {
    expect(actsOf(input)).toEqual(acts);
  });
});

describe('actOnReport', () => {
  // [what, scripts run, the user caused it, the book still open, acted on]
  it.each([
    ['a book without scripts, at once', false, false, true, true],
    ['a scripted book, after the user', true, true, true, true],
    ['a scripted book, with nothing the user did', true, false, true, false],
    ['a scripted book closed meanwhile', true, true, false, false],
  ])('acts on the report of %s', async (_, scripted, caused, open, acted) => {
    let done = false;
    actOnReport(scripted, { caused: () => Promise.resolve(caused) }, kPressActs, () => open, () => void (done = true));
    if (!scripted) expect(done).toBe(true);
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(done).toBe(acted);
  });
});
