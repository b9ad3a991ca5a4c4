// @vitest-environment happy-dom
import { h, render } from 'preact';
import { act } from 'preact/test-utils';
import { afterEach, describe, expect, it } from 'vitest';
import { setBridge } from '../ipc';
import { flush, scriptedBackEnd } from '../ipc/controller_test_support';
import { RestoreController } from './data_restore';
import { RestoreFromArchive } from './data_restore_view';

let host: HTMLElement;
afterEach(() => {
  render(null, host);
  host.remove();
  setBridge(null);
});

async function press(el: Element | null) {
  expect(el).not.toBeNull();
  (el as HTMLElement).focus();
  await act(async () => (el as HTMLElement).click());
  await act(flush);
}

describe('the restore from an archive with the keyboard', () => {
  it.each([
    ['Cancel', 0],
    ['Restore', 1],
  ])("puts the focus on the question's first answer and, after %s, back on the restore button", async (_answer, index) => {
    scriptedBackEnd({ 'plugin:dialog|open': '/tmp/a.zip', restore_app_data: { restored_books: 1, restored_files: 2, warning_count: 0 } });
    host = document.createElement('div');
    document.body.append(host);
    await act(async () => render(h(RestoreFromArchive, { c: new RestoreController() }), host));
    const button = host.querySelector('#settings-data-restore');
    await press(button);
    const answers = [...host.querySelectorAll('#settings-data-restore-confirm button')];
    expect(document.activeElement).toBe(answers[0]);
    await press(answers[index]);
    expect(document.activeElement).toBe(button);
  });
});
