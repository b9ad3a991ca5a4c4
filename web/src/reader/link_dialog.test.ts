// @vitest-environment happy-dom
// Opening a link out of the book: the dialog closes and the address goes to
// the opener; a refusal is said in the interface's words for its code, and
// an address that opened says nothing.
import { h, render } from 'preact';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { t } from '../i18n';
import { setBridge } from '../ipc';
import { flush, scriptedBackEnd } from '../ipc/controller_test_support';
import { LinkDialog } from './link_dialog';

afterEach(() => {
  setBridge(null);
  for (const el of [...document.body.children]) {
    render(null, el);
    el.remove();
  }
});

describe('the link dialog', () => {
  it.each([
    ['a scheme nothing outside opens', 'file:///etc/passwd', { code: 'url_not_allowed', message: 'url not allowed by the opener scope: file:///etc/passwd' }, t('error.url_not_allowed')],
    ['no browser to start', 'https://example.org/', { code: 'no_browser', message: 'no handler for https' }, t('error.no_browser')],
    ['an address that opened', 'https://example.org/', null, null],
  ])('%s', async (_, link, refusal, said) => {
    const calls = scriptedBackEnd({
      'plugin:opener|open_url': () => {
        if (refusal) throw refusal;
        return null;
      },
    });
    const onClose = vi.fn();
    const onNotice = vi.fn();
    const host = document.createElement('div');
    document.body.append(host);
    render(h(LinkDialog, { link, onClose, onNotice }), host);

    host.querySelector<HTMLButtonElement>('button.primary')!.click();
    expect(onClose).toHaveBeenCalledOnce();
    await vi.waitFor(() => expect(calls).toEqual([['plugin:opener|open_url', { url: link }]]), { timeout: 5_000, interval: 5 });
    if (said) {
      await vi.waitFor(() => expect(onNotice).toHaveBeenCalledWith(said), { timeout: 5_000, interval: 5 });
    } else {
      await flush();
      expect(onNotice).not.toHaveBeenCalled();
    }
  });
});
