// What the reader tells a person whose book would not open. The renderer and
// the back end describe a failure for developers (a script exception, an
// error object as JSON, an HTTP status); none of that is shown. The detail
// is sorted into one of a few plain causes, said in the interface language,
// and the detail itself goes to the log.
import type { MessageKey } from '../i18n';
import { errorDetail } from '../i18n/user_errors';
import { CommandError } from '../ipc';

export type OpenFailureCause = 'missing' | 'protected' | 'empty' | 'unsupported' | 'damaged';

// Error codes the back end sends, by cause. Codes not listed read as damage.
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
};

// The code inside a detail that is (or contains) an error object as JSON.
function codeOf(detail: string): string | null {
  const start = detail.indexOf('{');
  if (start < 0) return null;
  try {
    const parsed = JSON.parse(detail.slice(start)) as unknown;
    const code = (parsed as { code?: unknown } | null)?.code;
    return typeof code === 'string' ? code : null;
  } catch {
    const m = /"code"\s*:\s*"([a-z_]+)"/.exec(detail);
    return m ? m[1] : null;
  }
}

export function openFailureCause(detail: string): OpenFailureCause {
  const code = codeOf(detail);
  if (code) return kCodeCauses[code] ?? 'damaged';
  const text = detail.toLowerCase();
  if (/\b404\b|file not found|no such file|not_found/.test(text)) return 'missing';
  if (/encrypt|\bdrm\b|password/.test(text)) return 'protected';
  if (/no readable section|has no content|empty spine|no sections/.test(text)) return 'empty';
  if (/not supported|requires a native|cannot be read yet/.test(text)) return 'unsupported';
  return 'damaged';
}

// The sentence shown under "This book could not be opened."; the raw detail
// is logged once here so that it is not lost.
export function openFailureText(detail: string, t: (key: MessageKey) => string, log: (line: string) => void = (l) => console.warn(l)): string {
  log(`reader open failed: ${detail}`);
  return t(`reader.failed_${openFailureCause(detail)}` as MessageKey);
}

// The detail of whatever an open rejected with: an Error, a message, or an
// error object from the back end; a failed command's reply keeps its code.
export function detailOf(error: unknown): string {
  if (error instanceof CommandError) return JSON.stringify({ code: error.code, message: error.message });
  return errorDetail(error);
}
