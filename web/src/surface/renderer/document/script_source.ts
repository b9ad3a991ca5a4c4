// Where a script's own address is kept for the section transform, which
// writes the file into the script (a document's address is one of its own
// making, against which the address would resolve to nothing). Apart from
// the archive loader that sets it, so that the transform (which every book
// loads) does not bring the loader with it.
export const SCRIPT_SOURCE_ATTRIBUTE = 'data-bq-script-src';
