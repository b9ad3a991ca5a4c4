// The records of an AI organisation of the library as the back end writes
// them: the progress events of a run, the preview with its proposed changes,
// and the counts of an apply. A change goes back to the apply exactly as the
// preview gave it, so these types keep every key the back end wrote.

export type LibraryOrganizeProgressStatus = 'running' | 'retrying' | 'completed' | 'failed';

export interface LibraryOrganizeProgress {
  run_id: string | null;
  status: LibraryOrganizeProgressStatus;
  // A localisation key, for example "library.organize.progress.finalizing".
  message_key: string;
  tool_name: string | null;
  detail: string | null;
  attempt: number | null;
}

export interface LibraryOrganizeFolderRef {
  folder_uuid: string;
  name: string;
}

export interface LibraryOrganizeBookMetadata {
  title: string;
  author: string | null;
  publisher: string | null;
  description: string | null;
}

export type MetadataField = keyof LibraryOrganizeBookMetadata;

export interface LibraryOrganizeUpdatePreview {
  book_uuid: string;
  before: LibraryOrganizeBookMetadata;
  after: LibraryOrganizeBookMetadata;
  metadata_patch: Record<string, string | null>;
  changed_fields: string[];
}

export type LibraryOrganizeChangePreview =
  | ({ kind: 'update_book_metadata' } & LibraryOrganizeUpdatePreview)
  | { kind: 'create_folder'; name: string }
  | { kind: 'rename_folder'; folder_uuid: string; before_name: string; after_name: string }
  | { kind: 'move_book_to_folder'; book_uuid: string; title: string; from_folder: LibraryOrganizeFolderRef | null; to_folder: LibraryOrganizeFolderRef | null }
  | { kind: 'add_book_tag' | 'remove_book_tag'; book_uuid: string; title: string; tag: string }
  | { kind: 'rename_book_tag'; before_name: string; after_name: string; book_count: number }
  | { kind: 'rename_author'; before_name: string; after_name: string; book_count: number }
  | { kind: 'delete_book'; book_uuid: string; title: string; author: string | null; folder: LibraryOrganizeFolderRef | null }
  | { kind: 'delete_folder'; folder_uuid: string; name: string; book_count: number };

export type LibraryOrganizeChangeKind = LibraryOrganizeChangePreview['kind'];

// The ten kinds in the back end's order, which is also the order in which
// the preview groups them.
export const kChangeKinds: readonly LibraryOrganizeChangeKind[] = [
  'update_book_metadata',
  'create_folder',
  'rename_folder',
  'move_book_to_folder',
  'add_book_tag',
  'remove_book_tag',
  'rename_book_tag',
  'rename_author',
  'delete_book',
  'delete_folder',
];

// The reply of preview_library_organization. `updates` repeats the metadata
// updates that `changes` already holds.
export interface LibraryOrganizePreview {
  prompt: string;
  changes: LibraryOrganizeChangePreview[];
  updates: LibraryOrganizeUpdatePreview[];
  skipped_count: number;
  inspected_book_count: number;
  total_book_count: number;
  has_more_items: boolean;
  progress_events: LibraryOrganizeProgress[];
}

export interface LibraryOrganizeApplyRequest {
  changes: LibraryOrganizeChangePreview[];
}

export interface LibraryOrganizeApplyReply {
  applied_count: number;
  skipped_count: number;
  failed_count: number;
}

// The most characters (Unicode scalar values) of the trimmed request.
export const kMaxPromptChars = 2000;
