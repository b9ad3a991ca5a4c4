// The openings of books in the reader, one after the other. Each opening
// gets a number and only the latest may change what the reader shows: a
// late step of an earlier one (its failure once its session was closed,
// its title, its first page) is never taken for the book shown now. A
// request for the book that is being opened or is shown opens nothing
// again; once an opening has failed, the next request for its book opens
// it afresh.
export class Openings {
  private latest = 0;
  // The book of the latest opening, while it is opening or shown.
  private book: string | null = null;

  begin(bookUuid: string): number {
    this.book = bookUuid;
    return ++this.latest;
  }

  get current(): number {
    return this.latest;
  }

  isCurrent(id: number): boolean {
    return id === this.latest;
  }

  // Whether a request for the book needs an opening of its own.
  wanted(bookUuid: string): boolean {
    return bookUuid !== this.book;
  }

  // The opening failed: a later request for its book tries again. The
  // failure of an earlier opening changes nothing.
  failed(id: number): void {
    if (this.isCurrent(id)) this.book = null;
  }

  // The book was closed.
  closed(): void {
    this.book = null;
  }
}
