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
export function failureMessageKey(code: string): string {
  return kFailurePrefix + code;
}

// The notice for the file `name`, whose import failed with the message key
// `detail` (an activity job's detail).
export function openFailedNotice(name: string, detail: string): string {
  const code = detail.startsWith(kFailurePrefix) ? detail.slice(kFailurePrefix.length) : 'generic';
  const known = detail in en && !kNotABook.has(code);
  const reason = t((known ? detail : failureMessageKey('invalid_archive')) as MessageKey);
  return t('library.open_failed.code', { name, reason });
}
