import { describe, expect, it, vi } from 'vitest';
import { CommandError } from '../ipc';
import { translate } from '../i18n';
import { EmptyBookError } from '../surface/renderer/repair/section_guard';
import { openErrorCode } from '../surface/renderer/formats/open_error';
import { openFailureCause, openFailureText, openingFailureText } from './open_failure';
import { UnreadableFormatError } from './reader_session';

describe('openFailureCause', () => {
  it.each([
    // The back end's refusals of an opening.
    ['invalid_mobi', 'damaged'],
    ['encrypted_archive', 'protected'],
    ['encrypted_document', 'protected'],
    ['unsupported_compression', 'unsupported'],
    ['book_file_missing', 'missing'],
    ['no_readable_file', 'missing'],
    ['unsupported_book_format', 'unsupported'],
    ['limit_exceeded', 'too_large'],
    ['pdf_helper_limit', 'too_large'],
    // The renderer's own.
    ['not_found', 'missing'],
    ['unsupported_format', 'unsupported'],
    ['no_content', 'empty'],
    ['something_new', 'damaged'],
    ['unexpected', 'damaged'],
  ])('%s reads as %s', (code, cause) => {
    expect(openFailureCause(code)).toBe(cause);
  });

  it('knows the renderer failing on a book without sections by its code', () => {
    expect(openFailureCause(openErrorCode(new EmptyBookError()))).toBe('empty');
  });
});

describe('openFailureText', () => {
  // Details that once named a cause in their words: under no code of
  // one, they read as damage.
  const raw = ["undefined is not an object (evaluating 'this.#t.document')", '{"code":"encrypted_content"}', '404 Not Found', 'File type not supported', 'The book has no readable section', 'no sections'];

  it('reads no text to find a cause, never shows the detail, says it in the interface language, and logs it', () => {
    for (const lang of ['en', 'zh-Hans'] as const) {
      for (const detail of raw) {
        const logged: string[] = [];
        const text = openFailureText('unexpected', detail, (key) => translate(lang, key), (line) => logged.push(line));
        expect(text).toBe(translate(lang, 'reader.failed_damaged'));
        expect(text).not.toContain(detail);
        expect(logged).toEqual([`reader open failed (unexpected): ${detail}`]);
        if (lang === 'zh-Hans') expect(text).toMatch(/[\u4e00-\u9fff]/);
      }
    }
  });

  it.each([
    ['no_content', 'reader.failed_empty'],
    ['limit_exceeded', 'reader.book_too_large'],
    ['invalid_fb2', 'reader.failed_damaged'],
  ] as const)('says the cause %s names', (code, key) => {
    expect(openFailureText(code, 'detail', (k) => translate('en', k), () => {})).toBe(translate('en', key));
  });
});

describe('openingFailureText', () => {
  it.each([
    ['a format the reader cannot read, by its name', new UnreadableFormatError('djvu'), 'Books of the format djvu cannot be read yet.', 'reader open failed: b1 (prepare): djvu'],
    ['a format without a name', new UnreadableFormatError(''), 'Books of the format — cannot be read yet.', 'reader open failed: b1 (prepare): '],
    ["the back end's refusal, by its code", new CommandError('prepare_reader_book', 'file gone', 'book_file_missing'), translate('en', 'reader.failed_missing'), 'reader open failed (book_file_missing): b1 (prepare): file gone'],
  ])('says %s, and logs it', (_, error, said, logged) => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    expect(openingFailureText(error, 'b1', 'prepare')).toBe(said);
    expect(warn.mock.calls).toEqual([[logged]]);
    warn.mockRestore();
  });
});
