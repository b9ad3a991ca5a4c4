// @vitest-environment happy-dom
// The offer to convert a text book again, over a back end of the test's
// own: asked only for a plain-text or Markdown book and shown only when the
// back end says its conversion is outdated; taken, the book is converted
// and opened again; a failure is told with the back end's sentence; "Not
// now" puts it away.
import { afterEach, describe, expect, it, vi } from 'vitest';
import { h, render } from 'preact';
import { CommandError } from '../ipc';
import { t } from '../i18n';
import type { Call } from './open_request';
import { TextUpgradeOffer, useReaderTextUpgrade, type ReaderTextUpgrade, type ShownTextBook } from './reader_text_upgrade';

const until = (check: () => void) => vi.waitFor(check, { timeout: 5_000, interval: 5 });

interface Page {
  calls: Array<[string, unknown]>;
  reopened: string[];
  notices: string[];
  upgrade: () => ReaderTextUpgrade;
  bar: () => HTMLElement | null;
}

// The reader's part of the page: the offer, shown while it is offered.
function mount(replies: Partial<Record<string, (args: unknown) => Promise<unknown>>>): Page {
  const page: Page = { calls: [], reopened: [], notices: [], upgrade: () => latest!, bar: () => document.querySelector('#reader-text-upgrade-offer') };
  let latest: ReaderTextUpgrade | null = null;
  const call: Call = (cmd, args) => {
    page.calls.push([cmd, args]);
    const reply = replies[cmd];
    return reply ? reply(args) : Promise.reject(new CommandError(cmd, `Command ${cmd} not found`, 'command_not_found'));
  };
  function Harness() {
    const upgrade = useReaderTextUpgrade(call, (book) => void page.reopened.push(book), (text) => void page.notices.push(text));
    latest = upgrade;
    return upgrade.offered ? h(TextUpgradeOffer, { upgrade, onDismiss: upgrade.dismiss }) : null;
  }
  const root = document.createElement('div');
  document.body.append(root);
  render(h(Harness, {}), root);
  return page;
}

const button = (id: string) => document.querySelector<HTMLButtonElement>(`#reader-text-upgrade-${id}`)!;
const outdated = { get_text_epub_upgrade_offer: () => Promise.resolve({ source_format: 'md' }) };
const book = (textFormat: string | null): ShownTextBook => ({ bookUuid: 'b1', textFormat });

afterEach(() => {
  render(null, document.body);
  document.body.innerHTML = '';
});

describe('the offer to convert a text book again', () => {
  it.each([
    ['a Markdown book', 'md'],
    ['a plain-text book', 'txt'],
  ])('is shown for %s whose conversion is outdated, with the focus on its answer', async (_, format) => {
    const page = mount(outdated);
    page.upgrade().shown(book(format), () => true);
    await until(() => expect(page.bar()).not.toBeNull());
    expect(page.calls).toEqual([['get_text_epub_upgrade_offer', { bookUuid: 'b1' }]]);
    expect(page.bar()!.getAttribute('role')).toBe('dialog');
    expect(document.getElementById(page.bar()!.getAttribute('aria-describedby')!)?.textContent).toContain('converted from its text by an earlier version');
    await until(() => expect(document.activeElement).toBe(button('accept')));
    expect(button('accept').textContent).toBe('Convert again');
    expect(button('dismiss').textContent).toBe('Not now');
  });

  it.each([
    ['an EPUB', 'epub'],
    ['a PDF', 'pdf'],
    ['a book not converted from text', null],
  ])('is never asked for %s', async (_, format) => {
    const page = mount(outdated);
    page.upgrade().shown(book(format), () => true);
    page.upgrade().shown(null, () => true);
    await Promise.resolve();
    expect(page.calls).toEqual([]);
    expect(page.bar()).toBeNull();
  });

  it.each([
    ['is up to date', () => Promise.resolve(null)],
    ['cannot be asked', () => Promise.reject(new CommandError('get_text_epub_upgrade_offer', 'book not found', 'book_not_found'))],
  ])('is not shown for a text book whose conversion %s', async (_, reply) => {
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    const page = mount({ get_text_epub_upgrade_offer: reply });
    page.upgrade().shown(book('md'), () => true);
    await until(() => expect(page.calls).toHaveLength(1));
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(page.bar()).toBeNull();
  });

  it('is not shown once another book opened while it was asked', async () => {
    let answer!: (reply: unknown) => void;
    const page = mount({ get_text_epub_upgrade_offer: () => new Promise((resolve) => (answer = resolve)) });
    let current = true;
    page.upgrade().shown(book('md'), () => current);
    current = false;
    answer({ source_format: 'md' });
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(page.bar()).toBeNull();
  });

  it('taken, converts the book and then opens it again, answering nothing twice meanwhile', async () => {
    let converted!: (reply: unknown) => void;
    const page = mount({ ...outdated, upgrade_text_epub_schema: () => new Promise((resolve) => (converted = resolve)) });
    page.upgrade().shown(book('md'), () => true);
    await until(() => expect(page.bar()).not.toBeNull());
    button('accept').click();
    await until(() => expect(button('accept').disabled).toBe(true));
    expect(button('accept').textContent).toBe('Converting…');
    expect(button('dismiss').disabled).toBe(true);
    expect(page.reopened).toEqual([]);
    converted(null);
    await until(() => expect(page.reopened).toEqual(['b1']));
    expect(page.calls.map(([cmd]) => cmd)).toEqual(['get_text_epub_upgrade_offer', 'upgrade_text_epub_schema']);
    expect(page.calls[1][1]).toEqual({ bookUuid: 'b1' });
    expect(page.bar()).toBeNull();
    expect(page.notices).toEqual([]);
  });

  it('tells a failed conversion by the sentence of its code, and opens nothing again', async () => {
    const page = mount({ ...outdated, upgrade_text_epub_schema: () => Promise.reject(new CommandError('upgrade_text_epub_schema', 'the source file is missing', 'book_file_missing')) });
    page.upgrade().shown(book('txt'), () => true);
    await until(() => expect(page.bar()).not.toBeNull());
    button('accept').click();
    await until(() => expect(page.notices).toEqual([t('reader.text_upgrade.failed', { message: t('error.book_file_missing') })]));
    expect(page.reopened).toEqual([]);
    expect(page.bar()).toBeNull();
  });

  it('"Not now" puts it away without converting anything', async () => {
    const page = mount(outdated);
    page.upgrade().shown(book('md'), () => true);
    await until(() => expect(page.bar()).not.toBeNull());
    button('dismiss').click();
    await until(() => expect(page.bar()).toBeNull());
    expect(page.calls.map(([cmd]) => cmd)).toEqual(['get_text_epub_upgrade_offer']);
    expect(page.reopened).toEqual([]);
  });
});
