// What the reader tells a person whose book would not open. The back end
// and the renderer name a failure by a code (a failed command's reply, the
// surface's failure message); the code is sorted into one of a few plain
// causes, said in the interface language. No text is read to find a cause:
// the detail goes to the log.
import { t as translated, type MessageKey } from '../i18n';
import { errorReply } from '../i18n/user_errors';
import { UnreadableFormatError } from './reader_session';

export type OpenFailureCause = 'missing' | 'protected' | 'empty' | 'unsupported' | 'too_large' | 'damaged';

// The codes the back end and the renderer send, by cause.
const kCodeCauses: Record<string, OpenFailureCause> = {
  not_found: 'missing',
  missing: 'missing',
  file_not_found: 'missing',
  encrypted_archive: 'protected',
  encrypted_document: 'protected',
  encrypted_content: 'protected',
  drm: 'protected',
  unsupported_format: 'unsupported',
  unsupported_source: 'unsupported',
  unsupported_compression: 'unsupported',
  empty_book: 'empty',
  no_content: 'empty',
  book_not_found: 'missing',
  book_file_missing: 'missing',
  no_readable_file: 'missing',
  unsupported_book_format: 'unsupported',
  // A book past a bound of the reader's (its text, its parts, its nesting,
  // what its PDF reading may take) is not a damaged one.
  limit_exceeded: 'too_large',
  pdf_helper_limit: 'too_large',
};

// The sentence of each cause.
const kCauseTexts: Record<OpenFailureCause, MessageKey> = {
  missing: 'reader.failed_missing',
  protected: 'reader.failed_protected',
  empty: 'reader.failed_empty',
  unsupported: 'reader.failed_unsupported',
  too_large: 'reader.book_too_large',
  damaged: 'reader.failed_damaged',
};

// The cause a failure's code names; a code not listed reads as damage.
export function openFailureCause(code: string): OpenFailureCause {
  return kCodeCauses[code] ?? 'damaged';
}

// The sentence shown under "This book could not be opened.", chosen by the
// failure's code; the detail is logged once here so that it is not lost.
export function openFailureText(code: string, detail: string, t: (key: MessageKey) => string, log: (line: string) => void = (l) => console.warn(l)): string {
  log(`reader open failed (${code}): ${detail}`);
  return t(kCauseTexts[openFailureCause(code)]);
}

// What the reader says of `bookUuid`, whose opening failed at `step` (its
// preparing, its theme, its showing): a format it cannot read by its name,
// any other failure by its code.
export function openingFailureText(error: unknown, bookUuid: string, step: string): string {
  const reply = errorReply(error);
  const detail = `${bookUuid} (${step}): ${reply.message}`;
  if (!(error instanceof UnreadableFormatError)) return openFailureText(reply.code, detail, translated);
  console.warn(`reader open failed: ${detail}`);
  return translated('reader.unreadable', { format: error.message || '—' });
}
