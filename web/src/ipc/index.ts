// The one way the front end reaches the back end: named commands and events
// over the shell's bridge (window.__BQ__). Only the back end's own names
// pass the type check (names.ts); the reply and payload types come from
// replies.ts. A rejected call carries the back end's error code, sentence
// and fields.
import type { BackEndEvent, ErrorCode, FrontEndEvent } from './names';
import type { Command, Payload, Reply } from './replies';

export * from './names';
export type * from './replies';

export interface Bridge {
  invoke(cmd: string, args?: unknown): Promise<unknown>;
  listen(event: string, handler: (message: { event: string; payload: unknown }) => void): () => void;
  emit(event: string, payload?: unknown): void;
}

// A failed command: the back end's machine code ("storage_full"), its
// English sentence for the log, and the values the code names.
export class CommandError extends Error {
  constructor(
    readonly command: string,
    message: string,
    readonly code: string = 'unexpected',
    readonly fields: Readonly<Record<string, unknown>> = {},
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

// The error of a rejected call: an error reply {"code","message",...}
// keeps its code and fields; anything else (a bridge that failed) has none.
function commandError(cmd: string, reason: unknown): CommandError {
  if (reason instanceof CommandError) return reason;
  if (reason && typeof reason === 'object' && !(reason instanceof Error) && typeof (reason as { code?: unknown }).code === 'string') {
    const { code, message, ...fields } = reason as { code: string; message?: unknown };
    return new CommandError(cmd, typeof message === 'string' ? message : '', code, fields);
  }
  return new CommandError(cmd, errorText(reason));
}

export async function invoke<C extends Command>(cmd: C, args: Record<string, unknown> = {}): Promise<Reply<C>> {
  const b = bridge();
  if (!b) throw new CommandError(cmd, 'the back end is not reachable from this page');
  try {
    return (await b.invoke(cmd, args)) as Reply<C>;
  } catch (reason) {
    throw commandError(cmd, reason);
  }
}

// Listens for `event`; the handler gets the payload alone. Returns the
// function that stops listening. A throwing handler does not stop others.
export function listen<E extends BackEndEvent>(event: E, handler: (payload: Payload<E>) => void): () => void {
  const b = bridge();
  if (!b) return () => {};
  return b.listen(event, (message) => {
    try {
      handler(message.payload as Payload<E>);
    } catch (err) {
      console.error(err);
    }
  });
}

export function emit(event: FrontEndEvent, payload?: unknown): void {
  bridge()?.emit(event, payload ?? null);
}

// True when `error` says the command does not exist in this build.
export function isMissingCommand(error: unknown): boolean {
  return error instanceof CommandError && error.code === ('command_not_found' satisfies ErrorCode);
}
