// A resource server for tests: answers range requests as the back end's
// loopback server does, from an in-memory table of resources, and records
// every request.
import type { NativeArchiveSource, NativeFormat } from './native_source';

export const TEST_BASE = 'http://127.0.0.1:40123/0123456789abcdef0123456789abcdef/__brindlequay_resource/v1/sessions/abc123/resources/';

export interface Fault {
  status?: number;
  contentRange?: string;
  truncate?: boolean;
}

export class TestServer {
  readonly resources = new Map<string, Uint8Array>();
  readonly requests: Array<{ url: string; range: string | null }> = [];
  fault: Fault | null = null;

  put(id: string, body: string | Uint8Array): string {
    this.resources.set(id, typeof body === 'string' ? new TextEncoder().encode(body) : body);
    return TEST_BASE + id;
  }

  fetch = async (url: string, init?: RequestInit): Promise<Response> => {
    const range = new Headers(init?.headers).get('Range');
    this.requests.push({ url, range });
    const body = this.resources.get(url.slice(TEST_BASE.length));
    if (!url.startsWith(TEST_BASE) || !body) return new Response('', { status: 404, statusText: 'Not Found' });
    const match = range && /^bytes=(\d+)-(\d+)$/.exec(range);
    if (!match) return new Response(body as BodyInit, { status: 200 });
    if (body.length === 0) return new Response('', { status: 416, headers: { 'Content-Range': 'bytes */0' } });
    const first = Number(match[1]);
    const last = Math.min(Number(match[2]), body.length - 1);
    let part = body.slice(first, last + 1);
    const f = this.fault;
    if (f?.truncate) part = part.slice(0, part.length - 1);
    return new Response(part as BodyInit, {
      status: f?.status ?? 206,
      statusText: f?.status ? 'Fault' : 'Partial Content',
      headers: { 'Content-Range': f?.contentRange ?? `bytes ${first}-${last}/${body.length}` },
    });
  };

  source(format: NativeFormat, manifest: string, large = true): NativeArchiveSource {
    const url = this.put('manifest0', manifest);
    return {
      kind: 'brindlequay-archive',
      protocolVersion: 1,
      format,
      name: `book.${format}`,
      manifestURL: url,
      manifestSize: new TextEncoder().encode(manifest).length,
      resourceBaseURL: TEST_BASE,
      resourceTransport: 'loopback-http',
      supportsLargeDirectResourceURLs: large,
    };
  }
}
