// @vitest-environment happy-dom
// The reader's own dialogs (a link's question, the list of keys) keep the
// keyboard inside while open: the page behind (the book, the bars) is inert,
// Tab goes round the dialog, and all is live again once it closes.
import { h, render } from 'preact';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { LinkDialog } from './link_dialog';
import { ShortcutsDialog } from './shortcuts_dialog';

afterEach(() => {
  for (const el of [...document.body.children]) {
    render(null, el);
    el.remove();
  }
});

const tab = (shiftKey = false) => document.activeElement!.dispatchEvent(new KeyboardEvent('keydown', { key: 'Tab', shiftKey, bubbles: true, cancelable: true }));

describe("the reader's dialogs", () => {
  it.each([
    ['the question before a link is opened', () => h(LinkDialog, { link: 'https://example.org/', onClose: () => {}, onNotice: () => {} })],
    ['the list of keys', () => h(ShortcutsDialog, { onClose: () => {} })],
  ])('%s makes the page behind inert and Tab go round it', async (_, dialog) => {
    const page = document.createElement('div');
    page.innerHTML = '<button id="behind">Next page</button>';
    const host = document.createElement('div');
    document.body.append(page, host);
    render(dialog(), host);
    await vi.waitFor(() => expect(host.contains(document.activeElement) && page.hasAttribute('inert')).toBe(true), { timeout: 5_000, interval: 5 });

    const stops = [...host.querySelectorAll<HTMLButtonElement>('button')];
    stops.at(-1)!.focus();
    tab();
    expect(document.activeElement).toBe(stops[0]);
    tab(true);
    expect(document.activeElement).toBe(stops.at(-1));

    render(null, host);
    expect(page.hasAttribute('inert')).toBe(false);
  });
});
