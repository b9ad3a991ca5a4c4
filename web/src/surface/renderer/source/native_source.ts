// The native archive source: a small record that points the renderer at a
// publication the back end prepared and serves from its loopback resource
// server. Nothing else of a book reaches the renderer.

import { isBookHost } from '../../origin';

export const NATIVE_SOURCE_KIND = 'brindlequay-archive';

export type NativeFormat = 'epub' | 'cbz' | 'fbz' | 'fb2' | 'mobi';
const FORMATS: readonly NativeFormat[] = ['epub', 'cbz', 'fbz', 'fb2', 'mobi'];

export interface NativeArchiveSource {
  kind: typeof NATIVE_SOURCE_KIND;
  protocolVersion: number;
  format: NativeFormat;
  name: string;
  manifestURL: string;
  manifestSize: number;
  resourceBaseURL: string;
  resourceTransport: string;
  supportsLargeDirectResourceURLs: boolean;
  // Served on the surface: the loopback server's base of the same session,
  // for sound and video alone (the engine's media player reads no address
  // of a custom scheme).
  mediaBaseURL?: string;
}

// The archive source of a `prepare_reader_book` reply.
export interface PreparedArchiveSource {
  protocol_version: number;
  session_id: string;
  format: string;
  manifest_url: string;
  manifest_size: number;
  resource_base_url: string;
  resource_transport: string;
  supports_large_direct_resource_urls: boolean;
}

export function nativeSourceFromPrepared(prepared: PreparedArchiveSource, name: string): NativeArchiveSource {
  return {
    kind: NATIVE_SOURCE_KIND,
    protocolVersion: prepared.protocol_version,
    format: prepared.format as NativeFormat,
    name,
    manifestURL: prepared.manifest_url,
    manifestSize: prepared.manifest_size,
    resourceBaseURL: prepared.resource_base_url,
    resourceTransport: prepared.resource_transport,
    supportsLargeDirectResourceURLs: prepared.supports_large_direct_resource_urls === true,
  };
}

export function isNativeArchiveSource(value: unknown): value is NativeArchiveSource {
  return !!value && typeof value === 'object' && (value as { kind?: unknown }).kind === NATIVE_SOURCE_KIND;
}

export const RESOURCE_ROUTE = '/__brindlequay_resource/v1/sessions/';
const ALNUM = /^[A-Za-z0-9]+$/;
const LOOPBACK_TOKEN_BASE = /^\/[0-9a-f]{32}\/__brindlequay_resource\/v1\/sessions\/([A-Za-z0-9]+)\/resources\/$/i;
const LOOPBACK_TOKEN_RESOURCE = /^\/[0-9a-f]{32}\/__brindlequay_resource\/v1\/sessions\/[A-Za-z0-9]+\/resources\/./i;
const FIXED_RESOURCE = /^\/__brindlequay_resource\/v1\/sessions\/[A-Za-z0-9]+\/resources\/./i;
const FIXED_BASE = /^\/__brindlequay_resource\/v1\/sessions\/([A-Za-z0-9]+)\/resources\/$/i;

// Origins under which other platforms serve resources; this one uses the
// loopback server, but a source naming one of them is well formed.
export const FIXED_RESOURCE_ORIGINS = new Set([
  'brindlequay-resource://localhost',
  'http://brindlequay-resource.localhost',
  'https://brindlequay-resource.localhost',
  'https://brindlequay-resource.invalid',
]);

// The transport of a source served on the book surface's own origin: the
// reader page turns the loopback server's addresses into the same paths on
// the surface (`surfaceSchemeSource`), so that neither the surface nor a
// book's page ever holds the server's port or path token.
export const SURFACE_TRANSPORT = 'surface-scheme';
// The origins of the surface's scheme, where the program serves books.
export const SURFACE_ORIGIN = /^bq-surface:\/\/(?:localhost|book-[a-z0-9]{1,40})$/;

const originOf = (url: URL) => `${url.protocol}//${url.host}`;

export const isSafeInteger = (value: unknown): value is number => Number.isSafeInteger(value);

function isLoopbackOrigin(url: URL): boolean {
  return url.protocol === 'http:' && url.hostname === '127.0.0.1' && /^[0-9]+$/.test(url.port);
}

// Whether an address names a resource on the resource server: the loopback
// origin under its token path, one of the fixed origins or the surface's,
// followed by a resource path, without query or fragment.
export function isResourceServerAddress(url: URL): boolean {
  if (url.search || url.hash) return false;
  const fixed = FIXED_RESOURCE_ORIGINS.has(url.origin) || SURFACE_ORIGIN.test(originOf(url));
  const base = isLoopbackOrigin(url) ? LOOPBACK_TOKEN_RESOURCE : fixed ? FIXED_RESOURCE : null;
  return !!base && base.test(url.pathname);
}

// Fails unless `source` is a well-formed native source whose addresses lie
// on the resource server, under one session.
export function checkNativeArchiveSource(source: NativeArchiveSource): void {
  const invalid = () => new Error('Invalid native archive source');
  if (
    source.protocolVersion !== 1 ||
    !FORMATS.includes(source.format) ||
    typeof source.name !== 'string' ||
    typeof source.manifestURL !== 'string' ||
    typeof source.resourceBaseURL !== 'string' ||
    !isSafeInteger(source.manifestSize) ||
    source.manifestSize <= 0 ||
    !source.resourceBaseURL.endsWith('/')
  ) {
    throw invalid();
  }
  let base: URL;
  let manifest: URL;
  try {
    base = new URL(source.resourceBaseURL);
    manifest = new URL(source.manifestURL);
  } catch {
    throw new Error('Invalid native archive source URL');
  }
  const bad = () => new Error('Invalid native archive source URL');
  const loopback = source.resourceTransport === 'loopback-http' && isLoopbackOrigin(base);
  const surface = source.resourceTransport === SURFACE_TRANSPORT && SURFACE_ORIGIN.test(originOf(base));
  if (!loopback && !surface && !FIXED_RESOURCE_ORIGINS.has(base.origin)) throw bad();
  if (originOf(manifest) !== originOf(base) || manifest.protocol !== base.protocol) throw bad();
  if (base.search || base.hash || manifest.search || manifest.hash) throw bad();
  // A URL keeps "?" or "#" with nothing after them out of search and hash.
  if (/[?#]/.test(source.resourceBaseURL) || /[?#]/.test(source.manifestURL)) throw bad();
  if (!(loopback ? LOOPBACK_TOKEN_BASE : FIXED_BASE).test(base.pathname)) throw bad();
  const basePath = base.pathname.toLowerCase();
  if (!manifest.pathname.toLowerCase().startsWith(basePath)) throw bad();
  if (!ALNUM.test(manifest.pathname.slice(basePath.length))) throw bad();
  if (source.mediaBaseURL !== undefined) {
    // The same session's base on the loopback server.
    let media: URL;
    try {
      media = new URL(source.mediaBaseURL);
    } catch {
      throw bad();
    }
    const session = LOOPBACK_TOKEN_BASE.exec(media.pathname)?.[1];
    if (!surface || !isLoopbackOrigin(media) || media.search || media.hash || /[?#]/.test(source.mediaBaseURL)) throw bad();
    if (!session || session !== FIXED_BASE.exec(base.pathname)?.[1]) throw bad();
  }
}

// `source` served on the surface origin `surfaceOrigin` instead of the
// loopback server: the same session and resource paths, without the
// server's origin and path token. Any other source stays as it is.
export function surfaceSchemeSource(source: NativeArchiveSource, surfaceOrigin: string): NativeArchiveSource {
  if (source.resourceTransport !== 'loopback-http' || !SURFACE_ORIGIN.test(surfaceOrigin)) return source;
  const moved = (address: string) => {
    const url = new URL(address);
    const token = /^\/[0-9a-f]{32}(?=\/)/i.exec(url.pathname);
    if (!isLoopbackOrigin(url) || !token) throw new Error('Invalid native archive source URL');
    return `${surfaceOrigin}${url.pathname.slice(token[0].length)}`;
  };
  return { ...source, resourceTransport: SURFACE_TRANSPORT, resourceBaseURL: moved(source.resourceBaseURL), manifestURL: moved(source.manifestURL), mediaBaseURL: source.resourceBaseURL };
}

export const isResourceId = (value: unknown): value is string => typeof value === 'string' && ALNUM.test(value);

export function resourceURL(source: NativeArchiveSource, resourceId: string): string {
  return source.resourceBaseURL + resourceId;
}

// The address a sound or video of the book plays from.
export function mediaResourceURL(source: NativeArchiveSource, resourceId: string): string {
  return (source.mediaBaseURL ?? source.resourceBaseURL) + resourceId;
}

const SURFACE_BASE = /^(bq-surface:\/\/([a-z0-9-]+))\/__brindlequay_resource\/v1\/sessions\/([A-Za-z0-9]+)\/resources\/$/;

// Where the files of the book of a source served on the surface lie, by
// their paths in the book; null for a source served elsewhere. A book host
// holds its container at its root ("bq-surface://book-…/"), so that no
// address a page of the book makes, climbing or absolute, leaves the book;
// the shared host holds each book under its session's folder
// ("bq-surface://localhost/book/{session}/"). The native side reads them
// the same way.
function bookFileBase(source: NativeArchiveSource): string | null {
  const base = source.resourceTransport === SURFACE_TRANSPORT ? SURFACE_BASE.exec(source.resourceBaseURL) : null;
  if (!base) return null;
  return isBookHost(base[2]) ? `${base[1]}/` : `${base[1]}/book/${base[3]}/`;
}

// The address of the book's file `name` on the surface, or null for a
// source not served there.
export function bookFileURL(source: NativeArchiveSource, name: string): string | null {
  const base = bookFileBase(source);
  return base && `${base}${name.split('/').map(encodeURIComponent).join('/')}`;
}

export function belongsToSource(source: NativeArchiveSource, url: string): boolean {
  if (typeof url !== 'string') return false;
  const files = bookFileBase(source);
  return url.startsWith(source.resourceBaseURL) || (files !== null && url.startsWith(files)) || (!!source.mediaBaseURL && url.startsWith(source.mediaBaseURL));
}
