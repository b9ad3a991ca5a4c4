// Never imported: the type check (tsc, part of the build) reads it and fails
// when invoke, listen or emit start taking names that the back end does not
// know, or when replies.ts describes a command or event that does not exist.
import { emit, invoke, listen } from './index';
import type { BackEndEvent, Command, CommandReplies, EventPayloads } from './index';

export function refusesUnknownNames(): void {
  // @ts-expect-error a misspelt command
  void invoke('get_book_detial');
  // @ts-expect-error a shell command that pages are not granted
  void invoke('plugin:window|hide');
  // @ts-expect-error an event the back end does not send
  listen('brindle-quay:core-domain-changes', () => {});
  // @ts-expect-error an event the back end does not listen for
  emit('brindlequay:window-bootstrap-ready');
}

const repliesNameCommands: [Exclude<keyof CommandReplies, Command>] extends [never] ? true : false = true;
const payloadsNameEvents: [Exclude<keyof EventPayloads, BackEndEvent>] extends [never] ? true : false = true;
export const kNamesChecked = repliesNameCommands && payloadsNameEvents;
