// @vitest-environment happy-dom
import { h, render } from 'preact';
import { act } from 'preact/test-utils';
import { afterEach, describe, expect, it } from 'vitest';
import { setBridge } from '../ipc';
import { BookFileActions } from './book_file_actions';

afterEach(() => {
  render(null, document.body);
  setBridge(null);
});

// Opens the detail sheet's editor of a book titled "Quay", types TITLE as
// its title and saves; gives the commands sent and what the sheet shows.
async function saveTitle(title: string) {
  const sent: string[] = [];
  setBridge({
    invoke: async (cmd: string) => {
      sent.push(cmd);
      if (cmd === 'get_metadata') return { title: 'Quay', author: 'A', publisher: null, description: null, cover_path: null };
      return null;
    },
    listen: () => () => {},
    emit() {},
  } as never);
  const host = document.createElement('div');
  document.body.append(host);
  await act(async () => render(h(BookFileActions, { uuid: 'b1', revision: 0, toast: () => {} }), host));
  await act(async () => host.querySelector<HTMLButtonElement>('button')!.click());
  await act(async () => {});
  const field = host.querySelector<HTMLInputElement>('input.text-input')!;
  field.value = title;
  await act(async () => void field.dispatchEvent(new Event('input', { bubbles: true })));
  await act(async () => void host.querySelector('form')!.dispatchEvent(new Event('submit', { bubbles: true, cancelable: true })));
  await act(async () => {});
  return { saved: sent.includes('update_metadata'), editing: !!host.querySelector('form'), error: host.querySelector('.error-line')?.textContent ?? null };
}

describe('the detail sheet\'s editor', () => {
  it.each([
    ['a new title is saved and the editor closes', 'Tide', { saved: true, editing: false, error: null }],
    ['a blank title is not saved: the editor stays open and says why', '   ', { saved: false, editing: true, error: 'A book needs a title.' }],
  ])('%s', async (_, title, shown) => {
    expect(await saveTitle(title)).toEqual(shown);
  });
});
