import { describe, expect, it } from 'vitest';
import { translate } from '../i18n';
import { EmptyBookError } from '../surface/renderer/section_guard';
import { openErrorCode } from '../surface/renderer/open_error';
import { openFailureCause, openFailureText } from './open_failure';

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

  it('says the cause its code names', () => {
    expect(openFailureText('no_content', 'The book has no content: no readable section', (key) => translate('en', key), () => {})).toBe(translate('en', 'reader.failed_empty'));
  });
});
