// A failure to open a book that the renderer knows the cause of, with the
// code the reader says it by ("no_content", "unsupported_format",
// "not_found"); the message is for the log.
export class BookOpenError extends Error {
  constructor(
    message: string,
    readonly code: string,
  ) {
    super(message);
  }
}

// The code of whatever an opening failed with; "unexpected" for a failure
// the renderer knows no cause of.
export function openErrorCode(error: unknown): string {
  return error instanceof BookOpenError ? error.code : 'unexpected';
}

// The message that tells the reader an opening failed: the log's message and
// the code the reader says it by.
export function openFailure(error: unknown): { type: 'failed'; message: string; code: string } {
  return { type: 'failed', message: error instanceof Error ? error.message : String(error), code: openErrorCode(error) };
}
