// Arrow keys between the entries of a list (the reader's panels) or the
// buttons of a toolbar (the selection menu): the list or toolbar is one
// stop of Tab, the entry last focused, and the arrows, Home and End move
// the focus inside it.

export type Orientation = 'vertical' | 'horizontal';

// The entry a key moves the focus to from entry `index` of `count`, or
// null for a key that does not move it. Keys with modifiers are others'
// (Shift with the arrows selects the book's text).
export function rovingTarget(key: string, index: number, count: number, orientation: Orientation, mods = false): number | null {
  if (count === 0 || mods) return null;
  const [back, forth] = orientation === 'vertical' ? ['ArrowUp', 'ArrowDown'] : ['ArrowLeft', 'ArrowRight'];
  switch (key) {
    case back:
      return Math.max(0, index - 1);
    case forth:
      return Math.min(count - 1, index + 1);
    case 'Home':
      return 0;
    case 'End':
      return count - 1;
    default:
      return null;
  }
}

// The entries of `container` that take the focus.
function entries(container: HTMLElement, selector: string): HTMLElement[] {
  return Array.from(container.querySelectorAll<HTMLElement>(selector)).filter((el) => !(el as HTMLButtonElement).disabled);
}

// Makes `entry` the one stop of Tab among the entries.
export function holdRovingStop(container: HTMLElement, selector: string, entry: HTMLElement): void {
  for (const el of entries(container, selector)) el.tabIndex = el === entry ? 0 : -1;
}

// A key pressed in the container: moves the focus between its entries and
// says whether it did (the key is then kept from the page's shortcuts).
export function moveRovingFocus(e: KeyboardEvent, container: HTMLElement, selector: string, orientation: Orientation): boolean {
  const list = entries(container, selector);
  const index = list.indexOf(e.target as HTMLElement);
  if (index < 0) return false;
  const target = rovingTarget(e.key, index, list.length, orientation, e.shiftKey || e.ctrlKey || e.altKey || e.metaKey);
  if (target === null) return false;
  e.preventDefault();
  holdRovingStop(container, selector, list[target]);
  list[target].focus();
  list[target].scrollIntoView?.({ block: 'nearest' });
  return true;
}

// The entry a list opens on: its current one, else its first.
export function openingEntry(container: HTMLElement, selector: string, current: string): HTMLElement | null {
  const list = entries(container, selector);
  return list.find((el) => el.matches(current)) ?? list[0] ?? null;
}
