// Reading resources from the resource server in byte ranges of 512 KiB,
// four ranges at a time: text decoded range after range through a
// streaming decoder, bytes joined. Every answer is checked (status 206, the
// exact Content-Range, the exact length); nothing is retried and nothing
// short is accepted.

export const RANGE_SIZE = 524_288;
const PARALLEL_RANGES = 4;

export type FetchLike = (url: string, init?: RequestInit) => Promise<Response>;

async function fetchRange(fetchFn: FetchLike, url: string, first: number, last: number, total: number): Promise<Uint8Array> {
  const response = await fetchFn(url, { headers: { Range: `bytes=${first}-${last}` } });
  if (response.status !== 206) throw new Error(`Archive range request failed: ${response.status} ${response.statusText}`);
  if (response.headers.get('Content-Range') !== `bytes ${first}-${last}/${total}`) throw new Error('Archive range response is invalid');
  const body = new Uint8Array(await response.arrayBuffer());
  if (body.length !== last - first + 1) throw new Error('Archive range response length is invalid');
  return body;
}

// The ranges [first, last] that cover `size` bytes, in order.
export function rangesOf(size: number, start = 0): Array<[number, number]> {
  const ranges: Array<[number, number]> = [];
  for (let first = start; first < size; first += RANGE_SIZE) ranges.push([first, Math.min(size, first + RANGE_SIZE) - 1]);
  return ranges;
}

// The character set of an EPUB entry, from its first bytes: a byte-order
// mark, else the XML declaration's encoding, else UTF-8.
export function detectCharset(head: Uint8Array): string {
  if (head[0] === 0xef && head[1] === 0xbb && head[2] === 0xbf) return 'utf-8';
  if (head[0] === 0xff && head[1] === 0xfe) return 'utf-16le';
  if (head[0] === 0xfe && head[1] === 0xff) return 'utf-16be';
  const start = new TextDecoder('latin1').decode(head.subarray(0, 512));
  const declaration = /^\s*<\?xml\s[^>]*?encoding\s*=\s*["']([A-Za-z0-9._:-]+)["']/.exec(start);
  if (declaration) {
    try {
      new TextDecoder(declaration[1]);
      return declaration[1].toLowerCase();
    } catch {
      return 'utf-8';
    }
  }
  return 'utf-8';
}

export class RangedReader {
  constructor(private readonly fetchFn: FetchLike) {}

  // The ranges of a long text are asked for a few at a time ahead of the
  // one decoded (a chapter of megabytes comes in a fraction of the time one
  // range after the other takes), and decoded in order.
  async text(url: string, size: number, detect = false): Promise<string> {
    if (size === 0) return '';
    let decoder: TextDecoder | null = detect ? null : new TextDecoder('utf-8');
    let out = '';
    const ranges = rangesOf(size);
    const asked: Array<Promise<Uint8Array>> = [];
    let next = 0;
    const askAhead = () => {
      for (; next < ranges.length && asked.length < PARALLEL_RANGES; next++) {
        const [first, last] = ranges[next];
        const part = fetchRange(this.fetchFn, url, first, last, size);
        // (a range that fails after an earlier one has failed the text is
        // not waited for)
        part.catch(() => {});
        asked.push(part);
      }
    };
    askAhead();
    while (asked.length) {
      const chunk = await asked.shift()!;
      askAhead();
      decoder ??= new TextDecoder(detectCharset(chunk));
      out += decoder.decode(chunk, { stream: true });
    }
    return out + decoder!.decode();
  }

  // The first `bytes` bytes of a text resource of `size` bytes (all of a
  // shorter one), in one range, decoded in the character set its head
  // names; a character cut at the end reads as U+FFFD.
  async textHead(url: string, size: number, bytes: number): Promise<string> {
    if (size === 0 || bytes <= 0) return '';
    const chunk = await fetchRange(this.fetchFn, url, 0, Math.min(size, bytes) - 1, size);
    return new TextDecoder(detectCharset(chunk)).decode(chunk);
  }

  // Bytes first to last (inclusive) of a resource of `total` bytes.
  part(url: string, first: number, last: number, total: number): Promise<Uint8Array> {
    return fetchRange(this.fetchFn, url, first, last, total);
  }

  async bytes(url: string, size: number): Promise<Uint8Array> {
    return this.join(await this.fetchAll(url, rangesOf(size), size), size);
  }

  async blob(url: string, size: number, type = ''): Promise<Blob> {
    if (size === 0) return new Blob([], { type });
    return new Blob([(await this.bytes(url, size)) as BlobPart], { type });
  }

  // A resource whose size is not known beforehand: the first range tells
  // the total (416 with "bytes */0" is an empty resource).
  async unsized(url: string): Promise<Uint8Array> {
    const response = await this.fetchFn(url, { headers: { Range: `bytes=0-${RANGE_SIZE - 1}` } });
    const invalid = () => new Error('Native resource range response is invalid');
    const header = response.headers.get('Content-Range');
    if (response.status === 416 && header === 'bytes */0') return new Uint8Array(0);
    if (response.status !== 206 || !header) throw invalid();
    const match = /^bytes 0-([0-9]+)\/([0-9]+)$/.exec(header);
    if (!match) throw invalid();
    const last = Number(match[1]);
    const total = Number(match[2]);
    if (!(total > 0) || last !== Math.min(total, RANGE_SIZE) - 1) throw invalid();
    const head = new Uint8Array(await response.arrayBuffer());
    if (head.length !== last + 1) throw invalid();
    if (total === head.length) return head;
    const rest = await this.fetchAll(url, rangesOf(total, head.length), total);
    return this.join([head, ...rest], total);
  }

  private async fetchAll(url: string, ranges: Array<[number, number]>, total: number): Promise<Uint8Array[]> {
    const parts: Uint8Array[] = [];
    for (let i = 0; i < ranges.length; i += PARALLEL_RANGES) {
      const group = ranges.slice(i, i + PARALLEL_RANGES);
      parts.push(...(await Promise.all(group.map(([first, last]) => fetchRange(this.fetchFn, url, first, last, total)))));
    }
    return parts;
  }

  private join(parts: Uint8Array[], size: number): Uint8Array {
    return joinBytes(parts, size);
  }
}

// The parts end to end (the one part itself when there is one).
export function joinBytes(parts: Uint8Array[], size = parts.reduce((n, p) => n + p.length, 0)): Uint8Array {
  if (parts.length === 1) return parts[0];
  const out = new Uint8Array(size);
  let at = 0;
  for (const part of parts) {
    out.set(part, at);
    at += part.length;
  }
  return out;
}
