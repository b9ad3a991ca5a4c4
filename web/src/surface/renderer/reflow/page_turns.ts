// Page turns one at a time: a turn asked for while another is under way
// (its section still loading) is made after it instead of being lost; of
// several asked for meanwhile, the last one counts.

export type Turn = (dir: 1 | -1, distance?: number) => Promise<void>;

export class TurnQueue {
  #busy = false;
  #pending: [1 | -1, number | undefined] | null = null;

  constructor(private readonly turn: Turn) {}

  get busy(): boolean {
    return this.#busy;
  }

  async run(dir: 1 | -1, distance?: number): Promise<void> {
    if (this.#busy) {
      this.#pending = [dir, distance];
      return;
    }
    this.#busy = true;
    try {
      await this.turn(dir, distance);
    } finally {
      this.#busy = false;
    }
    const pending = this.#pending;
    this.#pending = null;
    if (pending) await this.run(...pending);
  }
}

// Runs `run` once the next frame has been painted and `delayMs` after.
export function afterPaint(run: () => void, delayMs: number): void {
  requestAnimationFrame(() => setTimeout(run, delayMs));
}
