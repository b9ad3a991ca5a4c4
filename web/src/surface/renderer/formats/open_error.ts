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
