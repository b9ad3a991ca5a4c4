// What the library says of a book the desktop handed over (the command line,
// a file opened from the file manager) that could not be imported: the
// file's name and why, from its import's failure code.
import { en } from '../i18n/en';
import { t, type MessageKey } from '../i18n';

const kFailurePrefix = 'activity.import.error.';
// Failures that, for a file given to be opened, mean it is not a book of a
// kind the program reads (random bytes named .pdf, a ZIP named .epub): the
// details or text of no book could be read from it.
const kNotABook = new Set(['generic', 'metadata', 'content']);

// The message key of an import failure code.
function failureMessageKey(code: string): string {
  return kFailurePrefix + code;
}

// The notice for the file `name`, whose import failed with the failure code
// `code` (an activity job's failure_code; none for an unknown failure).
export function openFailedNotice(name: string, code: string | null | undefined): string {
  const key = failureMessageKey(code || 'generic');
  const known = key in en && !kNotABook.has(code || 'generic');
  const reason = t((known ? key : failureMessageKey('invalid_archive')) as MessageKey);
  return t('library.open_failed.code', { name, reason });
}
