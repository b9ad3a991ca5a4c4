// @vitest-environment happy-dom
import { describe, expect, it } from 'vitest';
import { scriptedBackEnd } from '../ipc/controller_test_support';
import { mountPage, press, pressEscape, unmountPagesAfterEach } from '../view_test_support';
import { RestoreController } from './data_restore';
import { RestoreFromArchive } from './data_restore_view';

unmountPagesAfterEach();

describe('the restore from an archive with the keyboard', () => {
  it.each([
    ['Cancel', 0],
    ['Restore', 1],
    ['Escape', null],
  ])("puts the focus on the question's first answer and, after %s, back on the restore button", async (_answer, index) => {
    scriptedBackEnd({ 'plugin:dialog|open': '/tmp/a.zip', restore_app_data: { restored_books: 1, restored_files: 2, warning_count: 0 } });
    const host = await mountPage(RestoreFromArchive, { c: new RestoreController() });
    const button = host.querySelector('#settings-data-restore');
    await press(button);
    const answers = [...host.querySelectorAll('#settings-data-restore-confirm button')];
    expect(document.activeElement).toBe(answers[0]);
    if (index === null) expect(await pressEscape()).toBe(true);
    else await press(answers[index]);
    expect(host.querySelector('#settings-data-restore-confirm')).toBeNull();
    expect(document.activeElement).toBe(button);
  });
});
