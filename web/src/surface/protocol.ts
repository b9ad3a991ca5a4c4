// The messages between the reader page and the book surface in its frame.
// The surface has no command bridge: it reaches the back end only through
// these messages, over a port the reader page handed it, and the reader
// page answers only what the open book needs.
import type { NativeArchiveSource } from './renderer/native_source';

export const SURFACE_READY = 'brindlequay:surface-ready';

export type Flow = 'paginated' | 'scrolled';

export interface SurfaceLayout {
  flow: Flow;
  // Columns at most; one column below the width the reader gives.
  maxColumns: 1 | 2;
}

// A PDF is read from the book's source file, in ranges through the back end.
export interface PDFSource {
  kind: 'pdf';
  name: string;
  size: number;
}

export type SurfaceSource = NativeArchiveSource | PDFSource;

export type NavAction = 'next' | 'prev' | 'left' | 'right' | 'first' | 'last';

export type ToSurface =
  | { type: 'open'; source: SurfaceSource; lastLocation: string | null; lastFraction: number | null; layout: SurfaceLayout; allowScripts: boolean }
  | { type: 'nav'; action: NavAction }
  | { type: 'go-to'; target: string }
  | { type: 'go-to-fraction'; fraction: number }
  | { type: 'layout'; layout: SurfaceLayout }
  | { type: 'range'; id: number; bytes?: ArrayBuffer; error?: string };

export interface TocEntry {
  label: string;
  href: string;
  subitems?: TocEntry[];
}

export interface Relocation {
  cfi: string | null;
  fraction: number;
  chapter: string | null;
  sectionIndex: number;
  // Reading time left in the section, when the renderer can tell.
  sectionMinutesLeft: number | null;
}

export type FromSurface =
  | { type: 'opened'; title: string | null; dir: 'ltr' | 'rtl'; fixedLayout: boolean; toc: TocEntry[]; sectionFractions: number[] }
  | { type: 'relocate'; location: Relocation }
  | { type: 'failed'; message: string }
  | { type: 'external-link'; href: string }
  | { type: 'range'; id: number; offset: number; length: number }
  | { type: 'key'; key: string; shift: boolean; ctrl: boolean; alt: boolean }
  | { type: 'activity' };
