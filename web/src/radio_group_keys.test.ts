// @vitest-environment happy-dom
import { afterEach, describe, expect, it } from 'vitest';
import { radioGroupKey } from './radio_group_keys';

// A row of three choices, System, Light and Dark, of which a click takes one;
// gives the choice taken and the one focused after KEY on the choice AT.
function press(key: string, at: number, { dir = 'ltr', disabled = -1, shift = false } = {}) {
  document.body.innerHTML = `<div role="radiogroup" dir="${dir}">${['System', 'Light', 'Dark']
    .map((n, i) => `<button type="button" role="radio" aria-checked="${i === 0}"${i === disabled ? ' disabled' : ''}>${n}</button>`)
    .join('')}</div><button id="other">Other</button>`;
  const radios = Array.from(document.querySelectorAll<HTMLButtonElement>('[role="radio"]'));
  for (const r of radios) r.addEventListener('click', () => radios.forEach((x) => x.setAttribute('aria-checked', String(x === r))));
  const target = at < 0 ? document.getElementById('other')! : radios[at];
  target.focus();
  const e = new KeyboardEvent('keydown', { key, shiftKey: shift, bubbles: true, cancelable: true });
  target.dispatchEvent(e);
  const taken = radioGroupKey(e);
  return {
    taken,
    prevented: e.defaultPrevented,
    checked: radios.find((r) => r.getAttribute('aria-checked') === 'true')?.textContent,
    focused: document.activeElement?.textContent,
  };
}

afterEach(() => (document.body.innerHTML = ''));

describe('the arrow keys in a group of radio buttons', () => {
  it.each([
    ['Right takes the next choice', 'ArrowRight', 0, {}, 'Light'],
    ['Down takes the next choice', 'ArrowDown', 1, {}, 'Dark'],
    ['Left from the first takes the last', 'ArrowLeft', 0, {}, 'Dark'],
    ['Right from the last takes the first', 'ArrowRight', 2, {}, 'System'],
    ['a disabled choice is passed over', 'ArrowRight', 0, { disabled: 1 }, 'Dark'],
    ['Right in a row drawn right to left takes the one on its right, the previous', 'ArrowRight', 1, { dir: 'rtl' }, 'System'],
  ] as const)('%s and gives it the focus', (_, key, at, options, choice) => {
    expect(press(key, at, options)).toEqual({ taken: true, prevented: true, checked: choice, focused: choice });
  });

  it.each([
    ['Shift with an arrow (a selection key)', 'ArrowRight', 0, { shift: true }],
    ['another key', 'Enter', 0, {}],
    ['an arrow on a button outside the group', 'ArrowRight', -1, {}],
  ] as const)('leaves %s to others', (_, key, at, options) => {
    expect(press(key, at, options)).toMatchObject({ taken: false, prevented: false, checked: 'System' });
  });
});
