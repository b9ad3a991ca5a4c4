// What the settings controllers share about their buttons: one action at a
// time, its error shown beside the part it belongs to, cleared when the
// action starts again.
import { errorReply, userErrorText, type ErrorReply } from '../i18n/user_errors';
import { Store } from '../store';

export interface BusyState<Action extends string, Part extends string> {
  busy: Action | null;
  errors: Partial<Record<Part, string>>;
}

// A request the user cancelled wrote nothing and needs no error.
const kCancelledCodes = new Set(['catalog_cancelled', 'cancelled']);

// Null clears the part's error; a failure is kept as the sentence its code
// is shown as (its detail goes to the log).
export function setPartError<Part extends string>(store: Store<BusyState<string, Part>>, part: Part, error: unknown): void {
  const errors = { ...store.get().errors };
  if (error === null || kCancelledCodes.has(errorReply(error).code)) delete errors[part];
  else errors[part] = userErrorText(error);
  store.set({ errors });
}

// Runs `work` unless another action is running; a failure is kept as the
// action's error and gives null.
export async function runBusy<Action extends Part, Part extends string, T>(store: Store<BusyState<Action, Part>>, action: Action, work: () => Promise<T>): Promise<T | null> {
  if (store.get().busy) return null;
  store.set({ busy: action });
  setPartError<Part>(store as Store<BusyState<string, Part>>, action, null);
  try {
    return await work();
  } catch (err) {
    setPartError<Part>(store as Store<BusyState<string, Part>>, action, err);
    return null;
  } finally {
    store.set({ busy: null } as Partial<BusyState<Action, Part>>);
  }
}

export const kRefused = Symbol('refused');

// Runs `work`; a failure with the code `refusal` gives kRefused instead of
// an error, for a refusal the form answers with a question.
export async function unlessRefused<T>(work: () => Promise<T>, refusal: string): Promise<T | typeof kRefused> {
  try {
    return await work();
  } catch (err) {
    if (errorReply(err).code === refusal) return kRefused;
    throw err;
  }
}

export type { ErrorReply };
