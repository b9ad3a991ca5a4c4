// The records of the online catalogues as the back end writes them: the
// registered sources, and the catalogue page a browse or search replies
// with. An entry goes back to the import exactly as the page gave it, so
// these types keep every key the back end wrote.
export interface OnlineLibrarySource {
  id: string;
  name: string;
  provider: string;
  catalog_url: string;
  created_at: number;
  updated_at: number;
  sort_order: number;
}

// One item of the catalogue list: the row and what its stored credentials hold.
export interface OnlineLibrarySourceView extends OnlineLibrarySource {
  username: string;
  has_password: boolean;
}

export interface CatalogLink {
  href: string;
  rel: string[];
  media_type: string | null;
  title: string | null;
  templated: boolean;
  indirect_acquisition: boolean;
  // Facets only: whether the page shown is already filtered or sorted by it.
  active_facet?: boolean;
}

export interface CatalogAcquisition {
  link_index: number;
  extension: string;
}

export interface CatalogEntry {
  id: string | null;
  title: string;
  description: string | null;
  publisher: string | null;
  modified: string | null;
  authors: string[];
  languages: string[];
  links: CatalogLink[];
  images: CatalogLink[];
  acquisitions: CatalogAcquisition[];
  local_book_uuid: string | null;
  navigation_url: string | null;
}

export interface CatalogGroup {
  kind: 'group' | 'facet';
  title: string;
  links: CatalogLink[];
  entries: CatalogEntry[];
  total_items: number | null;
}

export interface CatalogPage {
  url: string;
  title: string;
  id: string | null;
  protocol: 'opds1' | 'opds2';
  links: CatalogLink[];
  entries: CatalogEntry[];
  groups: CatalogGroup[];
  total_items: number | null;
}

export interface OnlineLibraryBrowseResult {
  source_id: string;
  catalog: CatalogPage;
}

// The import's answer when the user must say whether the book syncs.
export const kSyncChoiceRequiredCode = 'book_import_sync_choice_required';
