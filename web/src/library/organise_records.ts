// The records of an AI organisation of the library: the progress events of
// a run, the preview with its proposed changes and the counts of an apply,
// as the back end writes them (ipc/reply_types.ts), with what the front end
// derives from them and sends back. A change goes back to the apply exactly
// as the preview gave it.
import type { LibraryOrganizeBookMetadata, LibraryOrganizeChangePreview } from '../ipc';

export type {
  LibraryOrganizeApplyReply,
  LibraryOrganizeBookMetadata,
  LibraryOrganizeChangePreview,
  LibraryOrganizeFolderRef,
  LibraryOrganizePreview,
  LibraryOrganizeProgress,
  LibraryOrganizeProgressStatus,
  LibraryOrganizeUpdatePreview,
} from '../ipc';

export type MetadataField = keyof LibraryOrganizeBookMetadata;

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

export interface LibraryOrganizeApplyRequest {
  changes: LibraryOrganizeChangePreview[];
}

// The most characters (Unicode scalar values) of the trimmed request.
export const kMaxPromptChars = 2000;
