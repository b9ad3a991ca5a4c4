// The one way the front end reaches the back end: named commands and events
// over the shell's bridge (window.__BQ__). Only the back end's own names
// pass the type check (names.ts); the reply and payload types come from
// replies.ts. A rejected call carries the back end's error text.
import type { BackEndEvent, FrontEndEvent } from './names';
import type { Command, Payload, Reply } from './replies';

export * from './names';
export type * from './replies';

export interface Bridge {
  invoke(cmd: string, args?: unknown): Promise<unknown>;
  listen(event: string, handler: (message: { event: string; payload: unknown }) => void): () => void;
  emit(event: string, payload?: unknown): void;
}

export class CommandError extends Error {
  constructor(
    readonly command: string,
    message: string,
  ) {
    super(message);
    this.name = 'CommandError';
  }
}

let override: Bridge | null = null;

// Tests put a bridge of their own in place; null restores the page's.
export function setBridge(bridge: Bridge | null): void {
  override = bridge;
}

function bridge(): Bridge | null {
  if (override) return override;
  const page = (globalThis as { __BQ__?: Bridge }).__BQ__;
  return page ?? null;
}

export function hasBridge(): boolean {
  return bridge() !== null;
}

function errorText(reason: unknown): string {
  if (typeof reason === 'string') return reason;
  if (reason instanceof Error) return reason.message;
  if (reason && typeof reason === 'object' && 'message' in reason) return String((reason as { message: unknown }).message);
  try {
    return JSON.stringify(reason);
  } catch {
    return String(reason);
  }
}

export async function invoke<C extends Command>(cmd: C, args: Record<string, unknown> = {}): Promise<Reply<C>> {
  const b = bridge();
  if (!b) throw new CommandError(cmd, 'the back end is not reachable from this page');
  try {
    return (await b.invoke(cmd, args)) as Reply<C>;
  } catch (reason) {
    throw new CommandError(cmd, errorText(reason));
  }
}

// Listens for `event`; the handler gets the payload alone. Returns the
// function that stops listening. A throwing handler does not stop others.
export function listen<E extends BackEndEvent>(event: E, handler: (payload: Payload<E>) => void): () => void {
  const b = bridge();
  if (!b) return () => {};
  const safe = (payload: unknown) => {
    try {
      handler(payload as Payload<E>);
    } catch (err) {
      console.error(err);
    }
  };
  const own = localListeners.get(event) ?? new Set();
  localListeners.set(event, own);
  own.add(safe);
  const stop = b.listen(event, (message) => safe(message.payload));
  return () => {
    own.delete(safe);
    stop();
  };
}

// This page's listeners by event, for deliverHere.
const localListeners = new Map<string, Set<(payload: unknown) => void>>();

// Hands `payload` to this page's own listeners of `event`, as if the back
// end had sent it: for what a reply reports that the back end announces to
// no window.
export function deliverHere<E extends BackEndEvent>(event: E, payload: Payload<E>): void {
  for (const handler of Array.from(localListeners.get(event) ?? [])) handler(payload);
}

export function emit(event: FrontEndEvent, payload?: unknown): void {
  bridge()?.emit(event, payload ?? null);
}

// True when `error` says the command does not exist in this build.
export function isMissingCommand(error: unknown): boolean {
  return error instanceof CommandError && error.message === `Command ${error.command} not found`;
}
