// Where the keyboard focus was in the library grid, to keep it there when
// the card that had it leaves (its book deleted, from its menu, the
// selection or another device): the engine would leave the focus nowhere,
// and the keyboard would start again from the top of the page.
export class GridFocus {
  private card: Element | null = null;
  private index = 0;
  // A card the keyboard moved to that was not rendered yet: it takes the
  // focus once the scroll brought it in.
  private wanted: number | null = null;

  want(index: number): void {
    this.wanted = index;
  }

  // Told of each focus inside the grid's rendered window, whose first card
  // is the list's `first`; gives the index of the card focused, or null.
  note(target: EventTarget | null, window: Element, first: number): number | null {
    const at = cardIndex(target, window, first);
    if (at === null) return null;
    this.card = window.children[at - first];
    this.index = at;
    return at;
  }

  // After each render of the window: when the card that had the focus is
  // gone and nothing else took it, the card now at its place (or the last)
  // has it, once there are cards again.
  restore(window: Element, first: number): void {
    const wanted = this.wanted;
    if (wanted !== null && wanted >= first && wanted < first + window.children.length) {
      this.wanted = null;
      primaryControl(window.children[wanted - first])?.focus();
      return;
    }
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
    primaryControl(cards[at])?.focus({ preventScroll: true });
  }
}

// The index in the list of the card of the grid's rendered `window` (whose
// first card is the list's `first`) that holds `target`.
export function cardIndex(target: EventTarget | null, window: Element, first: number): number | null {
  const card = target instanceof Element ? target.closest('[role="listitem"]') : null;
  if (!card || card.parentElement !== window) return null;
  return first + Array.prototype.indexOf.call(window.children, card);
}

// The control of a card that the grid's keys move between: its cover (or a
// folder's stack), the first of its buttons.
export function primaryControl(card: Element): HTMLElement | null {
  return card.querySelector<HTMLElement>('button:not(:disabled)');
}
