// What the user did in the pages of a book whose scripts run, as the shell
// saw it from a script world of its own: such a book's scripts share the
// surface page's realm, so what the surface reports of a key, a move or a
// selection could be the book's own making. The reader page acts on those
// reports only when the user did something that could have caused them.
import type { KeyPress } from './reader_keys';

// An input the shell saw in the book's frames (the back end's book-input
// event), or a move the reader page asked for itself ('command').
export type BookInput = ({ kind: 'key'; editable: boolean } & KeyPress) | { kind: 'pointer' } | { kind: 'wheel' };
// 'moving-key': a key that moves the pages by itself, which the reader page
// does not turn for the user (a line scrolled, a link followed).
export type ActKind = BookInput['kind'] | 'moving-key' | 'command';

// What each report of the surface needs to have been caused by, and how
// long before it (ms): a move follows a key that moves the pages itself, a
// press, the wheel or the reader page's own request (the keys that turn
// pages among them), once the section it goes to has loaded. Any other key
// (a shortcut, a letter typed) causes no move: a book's script waiting for
// one could otherwise have its own move saved as the user's place.
export const kMoveActs = { kinds: ['moving-key', 'pointer', 'wheel', 'command'] as ActKind[], withinMs: 3000 };
export const kSelectionActs = { kinds: ['pointer', 'key'] as ActKind[], withinMs: 1500 };
export const kPressActs = { kinds: ['pointer'] as ActKind[], withinMs: 1500 };
export const kWheelActs = { kinds: ['wheel'] as ActKind[], withinMs: 1000 };
// The surface's report can reach this page before the shell's report of
// the input that caused it: it waits this long for one.
const kGraceMs = 500;

export interface ActTimers {
  setTimeout: (fn: () => void, ms: number) => unknown;
  clearTimeout: (handle: unknown) => void;
}

const browserTimers: ActTimers = { setTimeout: (fn, ms) => setTimeout(fn, ms), clearTimeout: (h) => clearTimeout(h as number) };

interface Waiter {
  kinds: ActKind[];
  resolve: (acted: boolean) => void;
  timer: unknown;
}

// Parses a book-input event's payload; anything else is no input.
export function bookInputOf(payload: unknown): BookInput | null {
  const p = payload as Record<string, unknown> | null;
  if (!p || typeof p !== 'object') return null;
  if (p.kind === 'pointer' || p.kind === 'wheel') return { kind: p.kind };
  if (p.kind !== 'key' || typeof p.key !== 'string' || !p.key) return null;
  const flags = [p.shift, p.ctrl, p.alt, p.editable];
  if (!flags.every((f) => typeof f === 'boolean')) return null;
  return { kind: 'key', key: p.key, shift: p.shift as boolean, ctrl: p.ctrl as boolean, alt: p.alt as boolean, editable: p.editable as boolean };
}

// The keys that move a book's pages without the reader page turning them:
// the lines of a scrolled page, a focused link followed, the focus moved.
const kMovingKeys = new Set(['ArrowUp', 'ArrowDown', 'Enter', 'Tab']);

// The acts an input of the book's frames counts as.
export function actsOf(input: BookInput): ActKind[] {
  return input.kind === 'key' && kMovingKeys.has(input.key) ? ['key', 'moving-key'] : [input.kind];
}

export class UserActs {
  private last = new Map<ActKind, number>();
  private waiting = new Set<Waiter>();

  constructor(
    private readonly clock: () => number = () => performance.now(),
    private readonly timers: ActTimers = browserTimers,
  ) {}

  saw(kind: ActKind): void {
    this.last.set(kind, this.clock());
    for (const w of [...this.waiting]) {
      if (!w.kinds.includes(kind)) continue;
      this.waiting.delete(w);
      this.timers.clearTimeout(w.timer);
      w.resolve(true);
    }
  }

  // Whether the user did one of `kinds` in the `withinMs` before now, or
  // does in the moment after.
  caused({ kinds, withinMs }: { kinds: ActKind[]; withinMs: number }): Promise<boolean> {
    const now = this.clock();
    if (kinds.some((k) => now - (this.last.get(k) ?? -Infinity) <= withinMs)) return Promise.resolve(true);
    return new Promise((resolve) => {
      const w: Waiter = { kinds, resolve, timer: null };
      w.timer = this.timers.setTimeout(() => {
        this.waiting.delete(w);
        resolve(false);
      }, kGraceMs);
      this.waiting.add(w);
    });
  }

  // Another book: nothing done in the last one causes anything in it.
  forget(): void {
    this.last.clear();
    for (const w of this.waiting) {
      this.timers.clearTimeout(w.timer);
      w.resolve(false);
    }
    this.waiting.clear();
  }
}

// Carries out what a report of the surface asks for: at once in a book
// whose scripts do not run; in one whose scripts run, which could make the
// report up, only once the user is known to have done something that could
// have caused it, and while `open()` still holds then.
export function actOnReport(scripted: boolean, acts: Pick<UserActs, 'caused'>, needs: { kinds: ActKind[]; withinMs: number }, open: () => boolean, act: () => void): void {
  if (!scripted) return act();
  void acts.caused(needs).then((caused) => caused && open() && act());
}
