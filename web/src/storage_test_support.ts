// A stand-in for the page's local storage in the tests of what the reader
// keeps there by book: the items as a map the test can read.
export class MemoryStorage {
  items = new Map<string, string>();
  getItem(key: string) {
    return this.items.get(key) ?? null;
  }
  setItem(key: string, value: string) {
    this.items.set(key, value);
  }
}
