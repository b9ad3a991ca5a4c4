// Where the book surface is served from. In the program the surface has an
// origin of its own (its own scheme), so that a book shown there shares
// nothing with the reader page, which holds the command bridge: no script of
// the book reaches that page, its storage or its origin. Served any other
// way (the development server), the surface stays beside the reader page.
const kAppProtocol = 'bq-app:';
const kSurfaceProtocol = 'bq-surface:';
export const kSurfaceOrigin = 'bq-surface://localhost';
export const kReaderOrigin = 'bq-app://localhost';

interface Place {
  protocol: string;
  origin: string;
}

// The origin the reader page frames the surface from.
export function surfaceOriginFor(reader: Place): string {
  return reader.protocol === kAppProtocol ? kSurfaceOrigin : reader.origin;
}

// The address of the surface page for the reader page at `reader`.
export function surfacePageURL(reader: Place, search: string, fragment: string): string {
  const base = reader.protocol === kAppProtocol ? `${kSurfaceOrigin}/` : '';
  return `${base}reader-surface.html${search}#${fragment}`;
}

// The only origin the surface hands its port to: the reader page's.
export function readerOriginFor(surface: Place): string {
  return surface.protocol === kSurfaceProtocol ? kReaderOrigin : surface.origin;
}
