// The arrow keys in a group of choices made of buttons (role="radio" in a
// role="radiogroup", such as the theme's System, Light and Dark): the next
// or the previous choice is taken and given the focus, as a screen reader
// that announces radio buttons tells its user to expect. Tab still moves
// from one to the next as before.

// The tabindex of the choice at `index` of a group whose chosen choice is at
// `chosen` (-1 when none is).
export function radioTabIndex(index: number, chosen: number): 0 | -1 {
  return index === Math.max(chosen, 0) ? 0 : -1;
}

// Takes the choice an arrow key pressed on a radio button leads to; says
// whether it did (the key is then the group's, and no other's).
export function radioGroupKey(e: KeyboardEvent): boolean {
  if (e.defaultPrevented || e.altKey || e.ctrlKey || e.metaKey || e.shiftKey) return false;
  const forward = e.key === 'ArrowRight' || e.key === 'ArrowDown';
  if (!forward && e.key !== 'ArrowLeft' && e.key !== 'ArrowUp') return false;
  const target = e.target as Element | null;
  const radio = target?.closest?.<HTMLElement>('[role="radio"]');
  const group = radio?.closest<HTMLElement>('[role="radiogroup"]');
  if (!radio || !group) return false;
  const radios = Array.from(group.querySelectorAll<HTMLElement>('[role="radio"]')).filter((r) => !(r as HTMLButtonElement).disabled);
  const at = radios.indexOf(radio);
  if (at < 0 || radios.length < 2) return false;
  // Left and right follow the row as it is drawn.
  const horizontal = e.key === 'ArrowRight' || e.key === 'ArrowLeft';
  const rtl = horizontal && group.closest('[dir]')?.getAttribute('dir') === 'rtl';
  const step = forward !== rtl ? 1 : -1;
  const next = radios[(at + step + radios.length) % radios.length];
  e.preventDefault();
  next.focus();
  if (next.getAttribute('aria-checked') !== 'true') next.click();
  return true;
}

// Listens on `doc` before its other keys' handlers, which leave a key whose
// default was prevented alone.
export function followRadioGroupKeys(doc: Document): void {
  doc.addEventListener('keydown', (e) => void radioGroupKey(e), true);
}
