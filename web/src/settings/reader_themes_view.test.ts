// @vitest-environment happy-dom
import { act } from 'preact/test-utils';
import { describe, expect, it } from 'vitest';
import { flush, scriptedBackEnd } from '../ipc/controller_test_support';
import { mountPage, press, pressEscape, unmountPagesAfterEach } from '../view_test_support';
import { ReaderThemesController } from './reader_themes_controller';
import type { PackageDraft } from './reader_themes_model';
import { ReaderThemesPage } from './reader_themes_view';

const summary = (id: string, name: string) => ({ id, name, author: null, description: null, contentHash: 'h' });
const draft = (id: string): PackageDraft =>
  ({
    token: 't1',
    manifest: { formatVersion: 1, id, name: 'Sepia', styles: { common: 'styles/theme.css', light: null, dark: null }, resources: [], fontAliases: [], policy: { owns: [], fontScale: 'relative', publicationFonts: 'preserveEmbedded' }, presentation: { overrides: {} } },
    commonCss: '',
    lightCss: null,
    darkCss: null,
    fontNames: {},
  }) as unknown as PackageDraft;

unmountPagesAfterEach();
let host: HTMLElement;

// The list's replies wait for `hold` while it is set.
let hold: Promise<void> | null = null;
let draftHold: Promise<void> | null = null;
async function page() {
  let listed = [summary('a', 'Sepia'), summary('b', 'Night')];
  hold = null;
  draftHold = null;
  scriptedBackEnd({
    list_reader_theme_packages: async () => {
      await hold;
      return listed;
    },
    read_reader_theme_package_runtime: null,
    open_reader_theme_draft: async ({ id }: { id: string | null }) => {
      await draftHold;
      return draft(id ?? 'new');
    },
    discard_reader_theme_draft: null,
    delete_reader_theme_package: ({ id }: { id: string }) => {
      listed = listed.filter((p) => p.id !== id);
      return null;
    },
  });
  host = await mountPage(ReaderThemesPage, { c: new ReaderThemesController({ themeJson: () => null, activePackageId: () => 'b', usePackage: async () => true }) });
}

describe('the reader themes page with the keyboard', () => {
  it("names each card's buttons after its theme", async () => {
    await page();
    const names = [...host.querySelectorAll('.themes-card-actions button')].map((b) => b.getAttribute('aria-label'));
    expect(names).toEqual(['Use Sepia', 'Edit Sepia', 'Export Sepia', 'Delete Sepia', 'Night in use', 'Edit Night', 'Export Night', 'Delete Night']);
  });

  it("opens the editor at the theme's name, and Discard gives the focus back to the theme's Edit", async () => {
    await page();
    await press(host.querySelector('[data-package-id="b"] .themes-edit'));
    expect(document.activeElement?.id).toBe('themes-name');
    await press([...host.querySelectorAll('.themes-editor button')].find((b) => b.textContent === 'Discard') ?? null);
    expect(document.activeElement).toBe(host.querySelector('[data-package-id="b"] .themes-edit'));
  });

  it('gives the focus to New theme when a new theme is discarded, though the button lost it while the draft was made', async () => {
    await page();
    let made = () => {};
    draftHold = new Promise((resolve) => (made = resolve));
    const button = host.querySelector<HTMLButtonElement>('#themes-new')!;
    await press(button);
    expect(button.disabled).toBe(true);
    // As the window's engine does with a button disabled under the focus.
    button.blur();
    await act(async () => {
      made();
      await flush();
    });
    expect(document.activeElement?.id).toBe('themes-name');
    await press([...host.querySelectorAll('.themes-editor button')].find((b) => b.textContent === 'Discard') ?? null);
    expect(document.activeElement?.id).toBe('themes-new');
  });

  it('puts the focus on the question of a deletion, and after the yes on New theme', async () => {
    await page();
    await press(host.querySelector('[data-package-id="a"] .button.danger'));
    expect(document.activeElement?.classList.contains('themes-delete-confirm')).toBe(true);
    let listed = () => {};
    hold = new Promise((resolve) => (listed = resolve));
    await press(host.querySelector('.themes-delete-confirm'));
    await act(async () => {
      listed();
      await flush();
    });
    expect(host.querySelectorAll('.themes-card')).toHaveLength(1);
    expect(document.activeElement?.id).toBe('themes-new');
  });

  it("closes an unchanged draft's editor with Escape, the focus back on the theme's Edit and the settings kept open", async () => {
    await page();
    await press(host.querySelector('[data-package-id="b"] .themes-edit'));
    expect(await pressEscape()).toBe(true);
    expect(host.querySelector('.themes-editor')).toBeNull();
    expect(document.activeElement).toBe(host.querySelector('[data-package-id="b"] .themes-edit'));
  });

  it('keeps a changed draft on Escape, the focus taken to Discard, and lets a second Escape close the settings', async () => {
    await page();
    await press(host.querySelector('[data-package-id="b"] .themes-edit'));
    const name = host.querySelector<HTMLInputElement>('#themes-name')!;
    await act(async () => {
      name.value = 'Sepia at night';
      name.dispatchEvent(new Event('input', { bubbles: true }));
      await flush();
    });
    expect(await pressEscape()).toBe(true);
    expect(host.querySelector<HTMLInputElement>('#themes-name')?.value).toBe('Sepia at night');
    expect(document.activeElement?.textContent).toBe('Discard');
    expect(await pressEscape()).toBe(false);
    expect(host.querySelector('.themes-editor')).not.toBeNull();
  });

  it("closes a deletion's question with Escape, the focus back on the theme's Delete", async () => {
    await page();
    const remove = host.querySelector('[data-package-id="a"] .button.danger');
    await press(remove);
    expect(await pressEscape()).toBe(true);
    expect(host.querySelector('.themes-delete-confirm')).toBeNull();
    expect(host.querySelectorAll('.themes-card')).toHaveLength(2);
    expect(document.activeElement).toBe(remove);
  });
});
