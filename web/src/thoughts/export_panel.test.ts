// @vitest-environment happy-dom
import { describe, expect, it } from 'vitest';
import { setBridge } from '../ipc';
import { translate } from '../i18n';
import { mountPage, press, pressEscape, unmountPagesAfterEach } from '../view_test_support';
import { ExportMarkdownButton, ShareImageButton } from './export_panel';

unmountPagesAfterEach();

const replies: Record<string, unknown> = {
  prepare_thoughts_export: { markdown: '# Notes', preview_html: '<h1>Notes</h1>', count: 0, book_count: 0 },
  prepare_thought_image_share: { encoded: '', omitted: false },
};

const toast = () => {};
const buttons = [
  ['the Markdown export', () => mountPage(ExportMarkdownButton, { choice: { bookUuid: null, order: 'newest', groupByBook: false, includeTime: false, includeLocation: false }, toast }), 'thoughts.export.button'],
  ['the share card', () => mountPage(ShareImageButton, { kind: 'note', uuid: 'n1', toast }), 'thoughts.share.button'],
] as const;

describe('the preview a Thoughts button opens', () => {
  it.each(buttons)('of %s takes the focus, closes with Escape or Cancel and gives the focus back to its button', async (_name, mount, label) => {
    setBridge({ invoke: async (cmd: string) => replies[cmd] ?? null, listen: () => () => {}, emit() {} } as never);
    const host = await mount();
    const opener = host.querySelector('button');
    expect(opener?.textContent).toBe(translate('en', label));
    for (const close of [pressEscape, () => press(host.querySelector('.dialog-actions button'))]) {
      await press(opener);
      const dialog = host.querySelector('[role="dialog"]');
      expect(dialog).not.toBeNull();
      expect(dialog?.contains(document.activeElement)).toBe(true);
      await close();
      expect(host.querySelector('[role="dialog"]')).toBeNull();
      expect(document.activeElement).toBe(opener);
    }
  });
});
