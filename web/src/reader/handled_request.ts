// The request the main page left for the reader that the reader acted on
// last. Shown again, the reader waits a moment for a new request before it
// takes the one left as it is; and the place a request names is taken off
// it once gone to, so that showing the reader again does not jump back
// there.
import { openRequest, OPEN_REQUEST_KEY, storageChange, type OpenRequest } from './open_request';

// How long the reader shown again waits for the main page's request.
const kRequestWaitMs = 1500;

export class HandledRequest {
  private handled: string | null = null;

  // `changed`: resolves once the stored request changes (told by an event,
  // or seen by asking `changedNow`), or after `ms`.
  constructor(
    private readonly storage: () => Pick<Storage, 'getItem' | 'setItem'> = () => localStorage,
    private readonly changed: (key: string, ms: number, changedNow: () => boolean) => Promise<void> = (key, ms, changedNow) =>
      storageChange(key, ms, window, changedNow),
  ) {}

  private stored(): string | null {
    try {
      return this.storage().getItem(OPEN_REQUEST_KEY);
    } catch {
      return null;
    }
  }

  // The request stored now is the one acted on.
  take(): void {
    this.handled = this.stored();
  }

  // The place `bookUuid`'s request named was gone to.
  consumeOpenAt(bookUuid: string): void {
    try {
      this.storage().setItem(OPEN_REQUEST_KEY, JSON.stringify({ bookUuid }));
      this.take();
    } catch {
      // Nothing to forget without storage.
    }
  }

  // The request the main page left for this showing of the reader
  // (`search`: the reader's address, which may name the book itself).
  async current(search: string): Promise<OpenRequest | null> {
    if (this.stored() === this.handled) await this.changed(OPEN_REQUEST_KEY, kRequestWaitMs, () => this.stored() !== this.handled);
    this.take();
    return openRequest(search, this.storage());
  }
}
