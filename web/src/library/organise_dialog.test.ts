// @vitest-environment happy-dom
import { h, render } from 'preact';
import { afterEach, describe, expect, it } from 'vitest';
import { OrganiseController } from './organise_controller';
import { OrganiseDialog } from './organise_dialog';

const settle = async () => {
  for (let i = 0; i < 3; i++) await new Promise((r) => setTimeout(r, 50));
};

afterEach(() => {
  document.body.innerHTML = '';
});

describe('the Organise dialog opened again', () => {
  it('selects the last request, so that a new one typed replaces it', async () => {
    const host = document.createElement('div');
    document.body.appendChild(host);
    const o = new OrganiseController();
    render(h(OrganiseDialog, { o }), host);
    for (const request of ['Put the science fiction in a folder and tag the rest.', 'Tag everything as old.']) {
      o.open();
      await settle();
      const field = host.querySelector<HTMLTextAreaElement>('#organise-prompt')!;
      expect(document.activeElement).toBe(field);
      expect([field.selectionStart, field.selectionEnd]).toEqual([0, field.value.length]);
      // Typing over the selection, as the engine does.
      field.setRangeText(request, field.selectionStart, field.selectionEnd, 'end');
      field.dispatchEvent(new Event('input', { bubbles: true }));
      expect(o.ui.get().prompt).toBe(request);
      o.close();
      await settle();
    }
    render(null, host);
  });
});
