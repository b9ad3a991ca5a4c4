// The places a reader left by following links in a book, as a browser keeps
// them: each link followed keeps the place it was followed from, Back goes
// to the latest of them and keeps the place it left for Forward, and a link
// followed after going back drops what lay ahead. Places are the view's
// CFIs.
const kMostKept = 100;

export interface LinkSteps {
  back: boolean;
  forward: boolean;
}

export class LinkHistory {
  private readonly behind: string[] = [];
  private ahead: string[] = [];

  get steps(): LinkSteps {
    return { back: this.behind.length > 0, forward: this.ahead.length > 0 };
  }

  // A link was followed from `from`.
  followed(from: string): void {
    if (this.behind[this.behind.length - 1] !== from) this.behind.push(from);
    if (this.behind.length > kMostKept) this.behind.shift();
    this.ahead = [];
  }

  // The place Back goes to from `here`, or null when there is none.
  back(here: string | null): string | null {
    const to = this.behind.pop() ?? null;
    if (to !== null && here !== null) this.ahead.push(here);
    return to;
  }

  // The place Forward goes to from `here`, or null when there is none.
  forward(here: string | null): string | null {
    const to = this.ahead.pop() ?? null;
    if (to !== null && here !== null) this.behind.push(here);
    return to;
  }

  clear(): void {
    this.behind.length = 0;
    this.ahead = [];
  }
}
