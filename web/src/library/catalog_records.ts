// The records of the online catalogues: the registered sources and the
// catalogue page a browse or search replies with, as the back end writes
// them (ipc/reply_types.ts). An entry goes back to the import exactly as the
// page gave it.
export type {
  CatalogAcquisition,
  CatalogEntry,
  CatalogGroup,
  CatalogLink,
  CatalogPage,
  OnlineLibraryBrowseResult,
  OnlineLibrarySource,
  OnlineLibrarySourceView,
} from '../ipc';

// The import's answer when the user must say whether the book syncs.
export const kSyncChoiceRequiredCode = 'book_import_sync_choice_required';
