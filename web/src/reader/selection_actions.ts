// What the selection menu's actions do with the selected text. The menu
// shows the actions of the back end's plan that have a handler here or that
// the reader page carries out itself (a note).
import { t, type MessageKey } from '../i18n';
import { userErrorText } from '../i18n/user_errors';
import type { Call } from './open_request';

export interface Selection {
  bookUuid: string;
  cfi: string;
  text: string;
  chapter: string | null;
  // Where on the screen the selection is (the system lookup shows there).
  anchor: { x: number; top: number; bottom: number };
}

export interface ActionContext {
  call: Call;
  writeText: (text: string) => Promise<void>;
}

export type SelectionAction = (selection: Selection, context: ActionContext) => Promise<void>;

// The address of a web lookup of the text: a plain web search.
export function webLookupURL(text: string): string {
  return `https://duckduckgo.com/?q=${encodeURIComponent(text.replace(/\s+/g, ' ').trim().slice(0, 500))}`;
}

const handlers = new Map<string, SelectionAction>([
  ['copy', (s, c) => c.writeText(s.text)],
  ['web', async (s, c) => void (await c.call('plugin:opener|open_url', { url: webLookupURL(s.text) }))],
  [
    'system',
    async (s, c) =>
      void (await c.call('show_system_definition', { term: s.text, x: s.anchor.x, y: s.anchor.bottom, fontSize: 16 })),
  ],
]);

// The plan's actions that the reader can carry out, in the plan's order.
export function availableActions(plan: string[], own: string[] = []): string[] {
  return plan.filter((id) => handlers.has(id) || own.includes(id));
}

// Carries the action out; a failure (no web browser to show a look-up in,
// a clipboard that refused the text) comes back as the line the reader
// shows, since the menu is gone by then and nothing else would tell.
export async function runSelectionAction(id: string, selection: Selection, context: ActionContext): Promise<string | null> {
  const handler = handlers.get(id);
  if (!handler) return null;
  try {
    await handler(selection, context);
    return null;
  } catch (error) {
    return t('reader.selection.failed', { action: t(`reader.selection.${id}` as MessageKey), error: userErrorText(error) });
  }
}
