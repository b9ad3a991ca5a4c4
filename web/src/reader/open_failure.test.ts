import { describe, expect, it } from 'vitest';
import { translate } from '../i18n';
import { CommandError } from '../ipc';
import { detailOf, openFailureCause, openFailureText } from './open_failure';

describe('openFailureCause', () => {
  it.each([
    ['{"code":"invalid_mobi","phase":"header","protocol_version":1}', 'damaged'],
    ['invoke failed: {"code":"encrypted_archive","protocol_version":1}', 'protected'],
    ['{"code":"not_found"}', 'missing'],
    ['{"code":"unsupported_compression","method":9}', 'unsupported'],
    ['{"code":"no_content"}', 'empty'],
    ['{"code":"something_new"}', 'damaged'],
    ['{"code":', 'damaged'],
    ["undefined is not an object (evaluating 'this.#t.document')", 'damaged'],
    ['404 Not Found', 'missing'],
    ['File not found', 'missing'],
    ['File type not supported', 'unsupported'],
    ['The book has no readable section', 'empty'],
    ['', 'damaged'],
  ])('%s reads as %s', (detail, cause) => {
    expect(openFailureCause(detail)).toBe(cause);
  });
});

describe('openFailureText', () => {
  const raw = ["undefined is not an object (evaluating 'this.#t.document')", '{"code":"invalid_mobi","phase":"header","protocol_version":1}', '{"code":"encrypted_content"}', '404 Not Found', 'File type not supported', 'no sections'];

  it('never shows the raw detail, says it in the interface language, and logs it', () => {
    for (const lang of ['en', 'zh-Hans'] as const) {
      for (const detail of raw) {
        const logged: string[] = [];
        const text = openFailureText(detail, (key) => translate(lang, key), (line) => logged.push(line));
        expect(text).not.toContain(detail);
        expect(text).not.toMatch(/[{}"]|undefined|reader\.failed/);
        expect(logged.join('\n')).toContain(detail);
        if (lang === 'zh-Hans') expect(text).toMatch(/[\u4e00-\u9fff]/);
      }
    }
  });

  it('takes the detail of errors, strings and back-end error objects', () => {
    expect(detailOf(new Error('boom'))).toBe('boom');
    expect(detailOf('plain')).toBe('plain');
    expect(openFailureCause(detailOf({ code: 'encrypted_document' }))).toBe('protected');
  });

  it.each([
    ['book_file_missing', "The book's source file does not exist, so the reader cannot open it.", 'missing'],
    ['no_readable_file', 'This book has no attached file to read.', 'missing'],
    ['unsupported_book_format', 'Unsupported book format.', 'unsupported'],
  ] as const)('reads a refused open by its code %s, not its text', (code, message, cause) => {
    expect(openFailureCause(detailOf(new CommandError('prepare_reader_book', message, code)))).toBe(cause);
  });
});
