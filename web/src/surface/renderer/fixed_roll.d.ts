// The roll of a fixed-layout book read as one scroll (./fixed_roll.js), as the
// fixed pages and the surface use it.
export interface RollFrame {
  element: HTMLElement;
  // Never null in a frame that `load` gives.
  iframe: HTMLIFrameElement | null;
  width: number;
  height: number;
}

export interface RollHooks<F extends RollFrame> {
  // A loaded page's frame, its element put in `parent`.
  load: (index: number, parent: HTMLElement) => Promise<F>;
  release: (frame: F) => void;
  place: (frame: F) => void;
  // `lastShown`: the last page, when the roll is scrolled to its end.
  report: (detail: { reason?: string; range: null; index: number; fraction: number; size: number; lastShown?: number }) => void;
}

export function rollsAsOne(book: unknown): boolean;

export class FixedRoll<F extends RollFrame = RollFrame> {
  constructor(host: HTMLElement, root: ParentNode, book: unknown, hooks: RollHooks<F>);
  readonly index: number;
  layOut(): void;
  goTo(index: number): Promise<void>;
  turn(dir: number): Promise<void>;
  frames(): HTMLIFrameElement[];
  destroy(): void;
}
