// The library grid's multi-selection as an immutable value: a set of book
// ids and the anchor that a Shift+click range starts from. Every operation
// returns a new value, or the same one when nothing changed, so that a view
// re-renders only on a real change.
import { userErrorText } from '../i18n/user_errors';

export interface Selection {
  readonly ids: ReadonlySet<string>;
  // The book a range starts from: the last one toggled or clicked alone.
  readonly anchor: string | null;
}

export const kNoSelection: Selection = { ids: new Set(), anchor: null };

export function isEmpty(selection: Selection): boolean {
  return selection.ids.size === 0;
}

// Adds or removes one book; it becomes the anchor either way.
export function toggle(selection: Selection, id: string): Selection {
  const ids = new Set(selection.ids);
  if (!ids.delete(id)) ids.add(id);
  return { ids, anchor: id };
}

// The books from the anchor to `id` in `order` (the grid's current sort
// order), both ends included. `additive` (Ctrl+Shift) adds the range to what
// is selected; otherwise the range replaces it. Without a usable anchor the
// click selects `id` alone and anchors there.
export function selectRange(selection: Selection, order: readonly string[], id: string, additive = false): Selection {
  const to = order.indexOf(id);
  if (to < 0) return selection;
  const from = selection.anchor === null ? -1 : order.indexOf(selection.anchor);
  if (from < 0) {
    const ids = additive ? new Set(selection.ids) : new Set<string>();
    ids.add(id);
    return { ids, anchor: id };
  }
  const range = order.slice(Math.min(from, to), Math.max(from, to) + 1);
  const ids = additive ? new Set(selection.ids) : new Set<string>();
  for (const one of range) ids.add(one);
  return { ids, anchor: selection.anchor };
}

// Everything the current view holds, as the back end lists it (not only the
// pages loaded so far). The anchor stays when it is among them.
export function selectAll(selection: Selection, ids: Iterable<string>): Selection {
  const all = new Set(ids);
  return { ids: all, anchor: selection.anchor !== null && all.has(selection.anchor) ? selection.anchor : null };
}

// Keeps only the ids that still exist in the view after a refresh.
export function prune(selection: Selection, live: ReadonlySet<string>): Selection {
  let gone = false;
  for (const id of selection.ids) {
    if (!live.has(id)) {
      gone = true;
      break;
    }
  }
  const anchor = selection.anchor !== null && !live.has(selection.anchor) ? null : selection.anchor;
  if (!gone && anchor === selection.anchor) return selection;
  const ids = new Set<string>();
  for (const id of selection.ids) if (live.has(id)) ids.add(id);
  return { ids, anchor };
}

// Drops the given ids, for books known to be gone (a deletion that succeeded).
export function without(selection: Selection, gone: Iterable<string>): Selection {
  const drop = new Set(gone);
  let hit = false;
  for (const id of drop) if (selection.ids.has(id)) hit = true;
  if (!hit && (selection.anchor === null || !drop.has(selection.anchor))) return selection;
  const ids = new Set<string>();
  for (const id of selection.ids) if (!drop.has(id)) ids.add(id);
  return { ids, anchor: selection.anchor !== null && drop.has(selection.anchor) ? null : selection.anchor };
}

export interface BatchFailure {
  id: string;
  error: string;
}

// Runs `work` once per id with at most `concurrency` calls under way,
// reports each finished call to `progress`, and returns the ids that failed
// with their error texts (in the order of `ids`). A failure does not stop
// the others.
export async function runBatched(
  ids: readonly string[],
  work: (id: string) => Promise<unknown>,
  progress: (done: number) => void = () => {},
  concurrency = 4,
): Promise<BatchFailure[]> {
  const failures = new Map<number, BatchFailure>();
  let next = 0;
  let done = 0;
  const lane = async () => {
    while (next < ids.length) {
      const index = next++;
      try {
        await work(ids[index]);
      } catch (err) {
        failures.set(index, { id: ids[index], error: userErrorText(err) });
      }
      done += 1;
      progress(done);
    }
  };
  await Promise.all(Array.from({ length: Math.max(1, Math.min(concurrency, ids.length)) }, lane));
  return Array.from(failures.keys())
    .sort((a, b) => a - b)
    .map((i) => failures.get(i)!);
}
