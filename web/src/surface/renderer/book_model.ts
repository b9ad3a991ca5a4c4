// The book as every format's opener gives it: what the view, the
// paginator, the fixed layout and the surface read of it. An opener makes
// the whole object at once; the steps after it (fallbacks, the layouts of
// sections, the direction of the pages) only set the fields they mend.
import type { StreamedEntry } from './source/streamed_media';
import type { ManifestItem, MediaProperties, SpineItem } from './formats/epub_package';

// A place inside a section's document: an element, a range, or a fraction
// of the section (0 its start).
export type SectionAnchor = (doc: Document) => Element | Range | number | null;

// A place in the book: a section, and where in it.
export interface Resolved {
  index: number;
  anchor?: SectionAnchor;
  // the place the reader left the book at, the top of a page of its
  // layout (not a place jumped to in the middle of one)
  left?: boolean;
}

// An entry of the Contents or the page list.
export interface TocItem {
  label?: string;
  href?: string;
  subitems?: TocItem[];
}

export interface Landmark {
  type?: string[];
  label?: string;
  href?: string;
}

// What a section's load gives: the page's address, or that with the call
// that draws the page at the scale it is shown at (the fixed pages').
export type SectionSource = string | { src?: string; onZoom?: (shown: { doc: Document; scale: number }) => void } | null | undefined;

// How a section is asked for: `frame` by the frame that shows it, which
// takes the body of a long document from adoptHeldBody() once it loads.
export interface SectionLoad {
  frame?: boolean;
}

export type PageSpread = 'left' | 'right' | 'center';

// A media overlay's manifest item, with its length where the package gives it.
export type MediaOverlay = ManifestItem & { duration?: string };

export interface BookSection {
  // The section's file in the book (a PDF's page number).
  id: string | number;
  load(how?: SectionLoad): SectionSource | Promise<SectionSource>;
  unload?(): void;
  // The section's document read for itself (searching, notes, read-aloud).
  createDocument?(): Document | Promise<Document>;
  // Bytes of markup: the section's share of the book.
  size?: number;
  linear?: string | null;
  cfi?: string;
  // A layout of its own the package gives the section ("reflowable",
  // "pre-paginated").
  layout?: string;
  pageSpread?: PageSpread;
  mediaOverlay?: MediaOverlay | null;
  // Whether the section runs scripts.
  scripted?: boolean;
  // An address written in the section, as an address in the book.
  resolveHref?(href: string): string;
}

export interface BookMetadata {
  title?: string;
  author?: string | string[] | Array<{ name: string }>;
  language?: string | string[];
}

export interface BookRendition {
  layout?: string;
  orientation?: string;
  spread?: string;
  flow?: string;
  // The package's page size (its name as written, or the size a book of
  // pictures reads from its first page).
  viewport?: string | { width: number; height: number };
}

// An EPUB's package as the steps after opening read it.
export interface BookResources {
  opf: Document;
  manifest: ManifestItem[];
  spine: SpineItem[];
  navPath?: string;
  ncxPath?: string;
  cover: ManifestItem | null;
  getItemByID(id: string): ManifestItem | null;
  getItemByHref(href: string): ManifestItem | null;
  // Whether the manifest lists the file of the book `path`.
  isListed(path: string): boolean;
}

// The book's own files as its pages' sound, video and scripts need them.
export interface BookMedia {
  // The address a narration's audio plays from.
  mediaURL(name: string): string | null;
  // The bytes of a file the page cannot address by its entry (audio of a
  // type the direct addresses leave out), for a narration to play them
  // from a blob instead.
  loadBlob(name: string): Promise<Blob | null>;
  // The page's sound and video, which the surface streams to their elements.
  streamedEntry(name: string): StreamedEntry | null;
  mediaPart(url: string, first: number, last: number, total: number): Promise<Uint8Array>;
  // The text of a file of the book by its path (a script file the manifest
  // lists, a style sheet its documents link); null for any other.
  entryText(name: string): Promise<string | null>;
}

export interface BookModel extends Partial<BookMedia> {
  sections: BookSection[];
  metadata?: BookMetadata;
  // The page progression: "rtl" or "ltr"; none where the book leaves it open.
  dir?: string;
  rendition?: BookRendition | null;
  media?: MediaProperties;
  toc?: TocItem[];
  pageList?: TocItem[];
  landmarks?: Landmark[];
  // A book of pictures whose cover, and a last page left without one beside
  // it, stand alone rather than on half a spread.
  coverAlone?: boolean;
  lastAlone?: boolean;
  resources?: BookResources;
  // Tells of the documents transformed as they load ('data').
  transformTarget?: EventTarget;
  resolveHref(href: string): Resolved | null;
  resolveCFI?(cfi: string): Resolved | null;
  splitTOCHref?(href: string): [string | number, string | null];
  getTOCFragment?(doc: Document, id: string): Element | null;
  isExternal?(href: string): boolean;
  getCover?(): Promise<Blob | null>;
  destroy?(): void;
}
