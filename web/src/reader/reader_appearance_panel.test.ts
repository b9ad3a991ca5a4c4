// @vitest-environment happy-dom
import { h, render } from 'preact';
import { describe, expect, it } from 'vitest';
import type { BookThemeState, ThemeDoc } from './reader_appearance';
import { AppearancePanel } from './reader_appearance_panel';

function stateWith(originalFontPriority: boolean | undefined): BookThemeState {
  const theme: ThemeDoc = { themeMode: 'system', typography: { fontScale: 100, font: { kind: 'classic' }, lineSpacing: 100, originalFontPriority }, appearances: {} };
  return { bookUuid: 'b1', followsGlobal: true, hasOverrides: false, overrideEntryIds: [], globalTheme: theme, bookTheme: theme, activeTheme: theme, updatedAt: null };
}

describe('the appearance panel', () => {
  it.each([
    // The book's own fonts come first unless the switch is off.
    [undefined, true],
    [true, true],
    [false, false],
  ])('with the book-fonts switch %s says at the font choice that a book keeps its fonts: %s', (priority, told) => {
    const root = document.createElement('div');
    document.body.append(root);
    const none = () => undefined;
    render(h(AppearancePanel, { state: stateWith(priority), userFonts: [], error: null, onBookOnly: none, onChange: none, onReset: none, onClose: none }), root);
    const select = root.querySelector<HTMLSelectElement>('#reader-appearance-font')!;
    const hint = root.querySelector('#reader-appearance-font-hint');
    expect(hint !== null).toBe(told);
    expect(select.getAttribute('aria-describedby')).toBe(told ? 'reader-appearance-font-hint' : null);
    if (hint) expect(hint.textContent).toContain("Use the book's own fonts");
    render(null, root);
    root.remove();
  });
});
