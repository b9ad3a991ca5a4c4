// What the book surface may load from a host: the resource server alone,
// under this run's address of it. The surface page's own policy (its page
// shell) names the loopback host on any port, since the page loads before
// the server has its port; once the first book's address is known, a second
// policy holds every load that could reach a host (styles, images, fonts,
// media, fetches of any kind) to the server's origin and path token. A
// page's policies only narrow what it may load, and a document the surface
// makes for a book (its pages, and the frames and workers they make) keeps
// the policies the surface had then, so no book reaches another host or
// another port of this machine. Every book of one run is served under the
// same address, so a book opened later loads as the first did.
import { FIXED_RESOURCE_ORIGINS, SURFACE_ORIGIN } from './renderer/source/native_source';

const kTokenPath = /^\/([0-9a-f]{32})\//i;
const kFixedPath = '/__brindlequay_resource/v1/sessions/';

// The server's source in a policy: its origin and the path every resource
// of this run lies under; null for an address that names no server.
export function resourceServerSource(baseURL: string): string | null {
  let url: URL;
  try {
    url = new URL(baseURL);
  } catch {
    return null;
  }
  if (url.protocol === 'http:' && url.hostname === '127.0.0.1' && /^[0-9]+$/.test(url.port)) {
    const token = kTokenPath.exec(url.pathname);
    return token ? `${url.origin}/${token[1]}/` : null;
  }
  // The URL parser gives a scheme it does not know no origin of its own.
  const origin = `${url.protocol}//${url.host}`;
  if (FIXED_RESOURCE_ORIGINS.has(origin)) return `${origin}${kFixedPath}`;
  // Served on the surface's scheme: the origin of the book's files, which
  // for a book whose scripts run is not the surface page's own.
  return SURFACE_ORIGIN.test(origin) ? origin : null;
}

// The sources of the page shell's policy for each directive that names the
// server, less the server.
const kDirectives: ReadonlyArray<[string, string]> = [
  ['style-src', "'self' blob: data: 'unsafe-inline'"],
  ['img-src', "'self' blob: data: asset: http://asset.localhost https://asset.localhost"],
  ['font-src', "'self' brindlequay-font://localhost blob: data: asset: http://asset.localhost https://asset.localhost"],
  ['media-src', "'self' blob: data: asset: http://asset.localhost https://asset.localhost"],
  ['connect-src', "'self' blob: data:"],
];

// The policy that holds the surface's loads to `server` (none at all when
// null), and its sound and video to `media`.
export function resourcePolicy(server: string | null, media = server): string {
  return kDirectives
    .map(([name, sources]) => {
      const own = name === 'media-src' ? media : server;
      return own ? `${name} ${sources} ${own}` : `${name} ${sources}`;
    })
    .join('; ');
}

let held = false;

// Adds, once, the policy that holds the surface's loads to the server of
// `baseURL`, and its sound and video to that of `mediaBaseURL` when the
// books are served on the surface (and so `baseURL` names no server).
export function holdLoadsToResourceServer(doc: Document, baseURL: string, mediaBaseURL?: string): void {
  if (held) return;
  held = true;
  const meta = doc.createElement('meta');
  meta.httpEquiv = 'Content-Security-Policy';
  const server = resourceServerSource(baseURL);
  meta.content = resourcePolicy(server, mediaBaseURL ? resourceServerSource(mediaBaseURL) : server);
  doc.head.appendChild(meta);
}
