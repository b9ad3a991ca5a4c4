// Where the keyboard focus was in the library grid, to keep it there when
// the card that had it leaves (its book deleted, from its menu, the
// selection or another device): the engine would leave the focus nowhere,
// and the keyboard would start again from the top of the page.
export class GridFocus {
  private card: Element | null = null;
  private index = 0;

  // Told of each focus inside the grid's rendered window, whose first card
  // is the list's `first`.
  note(target: EventTarget | null, window: Element, first: number): void {
    const card = target instanceof Element ? target.closest('[role="listitem"]') : null;
    if (!card || card.parentElement !== window) return;
    this.card = card;
    this.index = first + Array.prototype.indexOf.call(window.children, card);
  }

  // After each render of the window: when the card that had the focus is
  // gone and nothing else took it, the card now at its place (or the last)
  // has it, once there are cards again.
  restore(window: Element, first: number): void {
    const card = this.card;
    if (!card || card.isConnected) return;
    const active = document.activeElement;
    if (active && active !== document.body) {
      this.card = null;
      return;
    }
    const cards = window.children;
    // The list being read again (after a change elsewhere) shows no cards
    // for a moment: the focus waits for them.
    if (!cards.length) return;
    this.card = null;
    const at = Math.min(Math.max(this.index - first, 0), cards.length - 1);
    cards[at].querySelector<HTMLElement>('button:not(:disabled)')?.focus({ preventScroll: true });
  }
}
