// The proposed changes of an organisation preview as the diff the user
// confirms: grouped by kind, each with what it changes from and to, the
// deletions apart and not ticked until the user ticks them; and the apply
// request, which carries only the ticked changes.
import { kChangeKinds, type LibraryOrganizeApplyRequest, type LibraryOrganizeChangeKind, type LibraryOrganizeChangePreview } from './organise_records';

// One value that a change alters; null on a side where there is none (a
// book in no folder, a tag not yet on the book).
export interface DiffLine {
  field: 'folder' | 'title' | 'author' | 'publisher' | 'description' | 'tag';
  before: string | null;
  after: string | null;
}

export interface DiffItem {
  // The change's position in the preview, which the ticks are kept by.
  index: number;
  kind: LibraryOrganizeChangeKind;
  // What the change is about: a book's title, a folder, tag or author name.
  subject: string;
  lines: DiffLine[];
  // Books that the change touches (tag and author renames, folder deletions).
  bookCount: number | null;
  deletion: boolean;
}

export interface DiffGroup {
  kind: LibraryOrganizeChangeKind;
  items: DiffItem[];
}

export interface OrganiseDiff {
  groups: DiffGroup[];
  // Deletions of books and folders, shown apart.
  deletions: DiffGroup[];
}

const kMetadataFields = ['title', 'author', 'publisher', 'description'] as const;

export function isDeletion(change: LibraryOrganizeChangePreview): boolean {
  return change.kind === 'delete_book' || change.kind === 'delete_folder';
}

function metadataLines(change: Extract<LibraryOrganizeChangePreview, { kind: 'update_book_metadata' }>): DiffLine[] {
  const named = new Set(change.changed_fields);
  // An update that names no field still shows what differs between the sides.
  const fields = kMetadataFields.filter((f) => (named.size ? named.has(f) : (change.before[f] ?? null) !== (change.after[f] ?? null)));
  return fields.map((field) => ({ field, before: change.before[field] ?? null, after: change.after[field] ?? null }));
}

export function diffItem(change: LibraryOrganizeChangePreview, index: number): DiffItem {
  const item = (subject: string, lines: DiffLine[], bookCount: number | null = null): DiffItem => ({
    index,
    kind: change.kind,
    subject,
    lines,
    bookCount,
    deletion: isDeletion(change),
  });
  switch (change.kind) {
    case 'update_book_metadata':
      return item(change.before.title || change.after.title, metadataLines(change));
    case 'create_folder':
      return item(change.name, [{ field: 'folder', before: null, after: change.name }]);
    case 'rename_folder':
      return item(change.before_name, [{ field: 'folder', before: change.before_name, after: change.after_name }]);
    case 'move_book_to_folder':
      return item(change.title, [{ field: 'folder', before: change.from_folder?.name ?? null, after: change.to_folder?.name ?? null }]);
    case 'add_book_tag':
      return item(change.title, [{ field: 'tag', before: null, after: change.tag }]);
    case 'remove_book_tag':
      return item(change.title, [{ field: 'tag', before: change.tag, after: null }]);
    case 'rename_book_tag':
      return item(change.before_name, [{ field: 'tag', before: change.before_name, after: change.after_name }], change.book_count);
    case 'rename_author':
      return item(change.before_name, [{ field: 'author', before: change.before_name, after: change.after_name }], change.book_count);
    case 'delete_book': {
      const lines: DiffLine[] = [];
      if (change.author) lines.push({ field: 'author', before: change.author, after: null });
      if (change.folder) lines.push({ field: 'folder', before: change.folder.name, after: null });
      return item(change.title, lines);
    }
    case 'delete_folder':
      return item(change.name, [], change.book_count);
  }
}

// The changes grouped by kind in the kinds' order, each group in the
// preview's order; a kind without changes has no group.
export function organiseDiff(changes: LibraryOrganizeChangePreview[]): OrganiseDiff {
  const byKind = new Map<LibraryOrganizeChangeKind, DiffItem[]>();
  changes.forEach((change, index) => {
    const items = byKind.get(change.kind) ?? [];
    items.push(diffItem(change, index));
    byKind.set(change.kind, items);
  });
  const diff: OrganiseDiff = { groups: [], deletions: [] };
  for (const kind of kChangeKinds) {
    const items = byKind.get(kind);
    if (!items) continue;
    (kind === 'delete_book' || kind === 'delete_folder' ? diff.deletions : diff.groups).push({ kind, items });
  }
  return diff;
}

// The ticks a fresh preview starts with: every change but the deletions.
export function initialTicks(changes: LibraryOrganizeChangePreview[]): boolean[] {
  return changes.map((change) => !isDeletion(change));
}

// The apply request of the ticked changes, in the preview's order and each
// exactly as the preview gave it. The metadata updates travel inside
// `changes`; the back end ignores `updates` when `changes` is not empty.
export function applyRequest(changes: LibraryOrganizeChangePreview[], ticked: readonly boolean[]): LibraryOrganizeApplyRequest {
  return { changes: changes.filter((_, i) => ticked[i] === true) };
}

// Characters of the trimmed request, counted as Unicode scalar values the
// way the back end counts them.
export function promptLength(prompt: string): number {
  let n = 0;
  for (const _ of prompt.trim()) n++;
  return n;
}
