// @vitest-environment happy-dom
import { h, render } from 'preact';
import { afterEach, describe, expect, it } from 'vitest';
import { loadCatalog, setLanguage, type Language } from '../i18n';
import { OrganiseController } from './organise_controller';
import { OrganiseDialog } from './organise_dialog';

const settle = async () => {
  for (let i = 0; i < 3; i++) await new Promise((r) => setTimeout(r, 50));
};

afterEach(() => {
  document.body.innerHTML = '';
  setLanguage('en');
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

describe('a deletion in the preview', () => {
  it.each<[Language, string[]]>([
    ['en', ['Author: Nobody', 'Folder: Travel']],
    // French sets a narrow no-break space before the colon; Japanese a full-width colon.
    ['fr', ['Auteur\u202f: Nobody', 'Dossier\u202f: Travel']],
    ['ja', ['著者：Nobody', 'フォルダー：Travel']],
  ])('names each field with its value as %s writes them', async (lang, lines) => {
    await loadCatalog(lang);
    setLanguage(lang);
    const host = document.createElement('div');
    document.body.appendChild(host);
    const o = new OrganiseController();
    o.open();
    const changes = [{ kind: 'delete_book' as const, book_uuid: 'b3', title: 'Spam', author: 'Nobody', folder: { folder_uuid: 'f', name: 'Travel' } }];
    const preview = { prompt: 'tidy', changes, updates: [], skipped_count: 0, inspected_book_count: 1, total_book_count: 1, has_more_items: false, progress_events: [] };
    o.ui.set({ runId: 'r', preview, ticked: [false] });
    render(h(OrganiseDialog, { o }), host);
    await settle();
    expect([...host.querySelectorAll('.organise-item.deletion .organise-line')].map((el) => el.textContent)).toEqual(lines);
    render(null, host);
  });
});
