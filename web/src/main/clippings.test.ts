import { afterEach, describe, expect, it } from 'vitest';
import { setLanguage } from '../i18n';
import { setBridge } from '../ipc';
import { applyClippings, clippingsImport, pickAndPreviewClippings } from './clippings';
import type { KindleClippingsPreview } from './clippings_model';
import { en } from '../i18n/en';
import { CommandError } from '../ipc';

const preview: KindleClippingsPreview = {
  raw_path: '/data/kindle/clippings/raw/MyClippings-upload-1-x.txt',
  total_items: 2,
  total_highlights: 2,
  total_notes: 0,
  canonical_excerpts: 2,
  new_highlights: 2,
  new_notes: 0,
  books: [
    { key: 'keeper::', title: 'Keeper', author: null, item_count: 1, canonical_excerpt_count: 1, note_count: 0, new_highlight_count: 1, new_note_count: 0, matched_book_uuid: 'b1', match_confidence: 'high', candidates: [] },
    { key: 'atlas::', title: 'Atlas', author: null, item_count: 1, canonical_excerpt_count: 1, note_count: 0, new_highlight_count: 1, new_note_count: 0, matched_book_uuid: null, match_confidence: 'none', candidates: [] },
  ],
};

function bridge(replies: Record<string, unknown>, calls: [string, unknown][]) {
  setBridge({
    invoke: async (cmd, args) => {
      calls.push([cmd, args]);
      const reply = replies[cmd];
      if (reply instanceof Error) throw reply;
      return reply;
    },
    listen: () => () => {},
    emit: () => {},
  });
}

afterEach(() => {
  setBridge(null);
  clippingsImport.set({ preview: null, choices: {}, busy: false, error: null, result: null });
});

describe('the clippings import', () => {
  it('archives the picked file, previews the copy and applies one decision per book', async () => {
    setLanguage('en');
    const calls: [string, unknown][] = [];
    bridge(
      {
        'plugin:dialog|open': '/home/me/My Clippings.txt',
        archive_kindle_clippings_txt: { raw_path: preview.raw_path },
        preview_kindle_clippings_import: preview,
        apply_kindle_clippings_import: { imported_books: 1, skipped_books: 1, created_notes: 0, updated_notes: 0, imported_excerpts: 1, attached_notes: 0, affected_note_uuids: [] },
      },
      calls,
    );
    const toasts: string[] = [];
    await pickAndPreviewClippings((text) => toasts.push(text));
    expect(calls.map(([cmd]) => cmd)).toEqual(['plugin:dialog|open', 'archive_kindle_clippings_txt', 'preview_kindle_clippings_import']);
    expect(calls[2][1]).toEqual({ rawPath: preview.raw_path });
    expect(clippingsImport.get().choices).toEqual({ 'keeper::': 'b1', 'atlas::': '' });
    await applyClippings();
    expect(calls[3][1]).toEqual({
      rawPath: preview.raw_path,
      decisions: [
        { book_key: 'keeper::', skip: false, target_book_uuid: 'b1' },
        { book_key: 'atlas::', skip: true, target_book_uuid: null },
      ],
    });
    expect(clippingsImport.get().result?.imported_books).toBe(1);
    expect(toasts).toEqual([]);
  });

  it.each([
    ['a cancelled dialog', { 'plugin:dialog|open': null }, null],
    ['a file without clippings', { 'plugin:dialog|open': '/x.txt', archive_kindle_clippings_txt: { raw_path: '/r' }, preview_kindle_clippings_import: { ...preview, books: [] } }, 'No highlights or notes were found in this file.'],
    ['a refused file', { 'plugin:dialog|open': '/x.txt', archive_kindle_clippings_txt: new CommandError('archive_kindle_clippings_txt', 'My Clippings.txt is empty.', 'clippings_empty') }, 'Kindle clippings: My Clippings.txt is empty.'],
  ])('%s shows no preview', async (_name, replies, toast) => {
    setLanguage('en');
    bridge(replies as Record<string, unknown>, []);
    const toasts: string[] = [];
    await pickAndPreviewClippings((text) => toasts.push(text));
    expect(clippingsImport.get().preview).toBeNull();
    expect(toasts).toEqual(toast ? [toast] : []);
  });

  it('keeps the preview and shows the error when the apply fails', async () => {
    clippingsImport.set({ preview, choices: { 'keeper::': 'b1', 'atlas::': '' } });
    bridge({ apply_kindle_clippings_import: new CommandError('apply_kindle_clippings_import', 'stream did not contain valid UTF-8', 'unexpected') }, []);
    await applyClippings();
    expect(clippingsImport.get().preview).toBe(preview);
    expect(clippingsImport.get().error).toBe(en['error.unexpected']);
    expect(clippingsImport.get().busy).toBe(false);
  });
});
