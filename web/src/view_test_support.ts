// What the tests of pages with the keyboard share: a page
// rendered into a host of its own (taken away after each test, with the
// bridge), and a button pressed as the keyboard presses it, or Escape
// where the focus is, with the replies it asked for let through.
import { h, render, type ComponentType } from 'preact';
import { act } from 'preact/test-utils';
import { afterEach, expect } from 'vitest';
import { setBridge } from './ipc';
import { flush } from './ipc/controller_test_support';

let host: HTMLElement | null = null;

export function unmountPagesAfterEach(): void {
  afterEach(() => {
    if (host) render(null, host);
    host?.remove();
    host = null;
    setBridge(null);
  });
}

export async function mountPage<P>(view: ComponentType<P>, props: P): Promise<HTMLElement> {
  const el = document.createElement('div');
  host = el;
  document.body.append(el);
  await act(async () => render(h(view as ComponentType<object>, props as object), el));
  await act(flush);
  return el;
}

export async function press(el: Element | null | undefined): Promise<void> {
  expect(el).toBeTruthy();
  (el as HTMLElement).focus();
  await act(async () => (el as HTMLElement).click());
  await act(flush);
}

// Says whether a part of the page took the key (marked it handled), which
// keeps the panel around it open.
export async function pressEscape(): Promise<boolean> {
  const key = new KeyboardEvent('keydown', { key: 'Escape', bubbles: true, cancelable: true });
  await act(async () => void (document.activeElement ?? document.body).dispatchEvent(key));
  await act(flush);
  return key.defaultPrevented;
}
