import { describe, expect, it } from 'vitest';
import { detectCharset, RangedReader, rangesOf } from './ranged_fetch';
import { TEST_BASE, TestServer } from './resource_server_test_support';

const bytesOf = (...values: number[]) => new Uint8Array(values);
const ascii = (text: string) => new TextEncoder().encode(text);
// Large arrays compare as one buffer: an element-wise deep equality takes
// seconds on megabytes.
const same = (a: Uint8Array, b: Uint8Array) => Buffer.from(a).equals(Buffer.from(b));

describe('rangesOf', () => {
  it.each([
    [0, []],
    [1, [[0, 0]]],
    [524_288, [[0, 524_287]]],
    [1_048_577, [[0, 524_287], [524_288, 1_048_575], [1_048_576, 1_048_576]]],
  ])('covers %i bytes', (size, ranges) => {
    expect(rangesOf(size)).toEqual(ranges);
  });
});

describe('detectCharset', () => {
  it.each([
    ['a UTF-8 mark', bytesOf(0xef, 0xbb, 0xbf, 0x3c), 'utf-8'],
    ['a UTF-16 little-endian mark', bytesOf(0xff, 0xfe, 0x3c, 0), 'utf-16le'],
    ['a UTF-16 big-endian mark', bytesOf(0xfe, 0xff, 0, 0x3c), 'utf-16be'],
    ['an XML declaration', ascii('<?xml version="1.0" encoding="windows-1252"?><html/>'), 'windows-1252'],
    ['a declaration with single quotes', ascii("<?xml version='1.0' encoding='GBK'?>"), 'gbk'],
    ['a declaration of an unknown encoding', ascii('<?xml version="1.0" encoding="x-nothing"?>'), 'utf-8'],
    ['a declaration not at the start', ascii('<html><?xml version="1.0" encoding="gbk"?>'), 'utf-8'],
    ['nothing', ascii('<html/>'), 'utf-8'],
  ])('reads %s', (_, head, charset) => {
    expect(detectCharset(head)).toBe(charset);
  });
});

describe('RangedReader', () => {
  it('reads a manifest of 1,048,577 bytes in three ranges, in order', async () => {
    const server = new TestServer();
    const body = 'x'.repeat(1_048_576) + 'y';
    const url = server.put('m', body);
    const text = await new RangedReader(server.fetch).text(url, body.length);
    expect(text).toBe(body);
    expect(server.requests.map((r) => r.range)).toEqual(['bytes=0-524287', 'bytes=524288-1048575', 'bytes=1048576-1048576']);
  });

  it('decodes a character split across two ranges', async () => {
    const server = new TestServer();
    const body = new Uint8Array(524_290);
    body.fill(0x61);
    body.set([0xe4, 0xb8, 0xad], 524_287); // "中" across the boundary
    const url = server.put('t', body);
    const text = await new RangedReader(server.fetch).text(url, body.length);
    expect(text.slice(524_286, 524_289)).toBe('a中');
  });

  // The ranges of a long text come in any order, four asked for at a
  // time; the text is decoded in theirs, and a range that fails fails it.
  it('asks for the ranges of a long text four at a time and decodes them in order', async () => {
    const server = new TestServer();
    const body = new Uint8Array(6 * 524_288 + 5).fill(0x61);
    for (let k = 1; k <= 6; k++) body.set([0xe4, 0xb8, 0xad], k * 524_288 - 1); // "中" across each boundary
    const url = server.put('t', body);
    const expected = new TextDecoder().decode(body);
    const read = async (failing: string | null) => {
      let open = 0;
      let most = 0;
      const waiting: Array<() => void> = [];
      const fetchFn = async (u: string, init?: RequestInit) => {
        open++;
        most = Math.max(most, open);
        // the requests made at once are answered last first
        await new Promise<void>((resolve) => {
          waiting.push(resolve);
          setTimeout(() => waiting.splice(0).reverse().forEach((go) => go()), 0);
        });
        open--;
        const range = new Headers(init?.headers).get('Range');
        return range === failing ? new Response('x', { status: 500, statusText: 'Fault' }) : server.fetch(u, init);
      };
      const text = await new RangedReader(fetchFn).text(url, body.length);
      return { text, most };
    };
    const whole = await read(null);
    expect([whole.text.length, whole.text === expected, whole.most]).toEqual([expected.length, true, 4]);
    for (const failing of ['bytes=0-524287', 'bytes=1572864-2097151', 'bytes=3145728-3145732'])
      await expect(read(failing), failing).rejects.toThrow('Archive range request failed: 500 Fault');
  });

  it('decodes an EPUB entry in the character set its first range names', async () => {
    const server = new TestServer();
    const body = new Uint8Array([...ascii('<?xml version="1.0" encoding="windows-1252"?><p>'), 0xe9, ...ascii('</p>')]);
    const url = server.put('e', body);
    expect(await new RangedReader(server.fetch).text(url, body.length, true)).toContain('<p>é</p>');
  });

  it.each([
    ['the head of a long entry in one range', 'x'.repeat(600_000), 16, ['bytes=0-15'], 'x'.repeat(16)],
    ['all of a shorter one', '<html dir="rtl">', 16_384, ['bytes=0-15'], '<html dir="rtl">'],
  ])('reads %s', async (_, body, bytes, ranges, text) => {
    const server = new TestServer();
    const url = server.put('h', body);
    expect(await new RangedReader(server.fetch).textHead(url, body.length, bytes)).toBe(text);
    expect(server.requests.map((r) => r.range)).toEqual(ranges);
  });

  it('decodes a head in the character set it names, a character cut at its end read as one replacement', async () => {
    const server = new TestServer();
    const head = ascii('<?xml version="1.0" encoding="windows-1252"?><p>');
    const body = new Uint8Array([...head, 0xe9, ...ascii('</p>')]);
    const url = server.put('w', body);
    expect(await new RangedReader(server.fetch).textHead(url, body.length, head.length + 1)).toMatch(/<p>é$/);
    const utf8 = new Uint8Array([...ascii('<p>'), 0xe4, 0xb8, 0xad]);
    const cut = server.put('u', utf8);
    expect(await new RangedReader(server.fetch).textHead(cut, utf8.length, 5)).toBe('<p>\ufffd');
  });

  it('reads bytes four ranges at a time and joins them in order', async () => {
    const server = new TestServer();
    const body = new Uint8Array(5 * 524_288 + 3).map((_, i) => i % 251);
    const url = server.put('b', body);
    const blob = await new RangedReader(server.fetch).blob(url, body.length, 'image/png');
    expect(blob.type).toBe('image/png');
    expect(same(new Uint8Array(await blob.arrayBuffer()), body)).toBe(true);
    expect(server.requests).toHaveLength(6);
  });

  it('gives an empty text and an empty blob for size 0 without a request', async () => {
    const server = new TestServer();
    const reader = new RangedReader(server.fetch);
    expect(await reader.text(`${TEST_BASE}none`, 0)).toBe('');
    expect((await reader.blob(`${TEST_BASE}none`, 0, 'text/css')).size).toBe(0);
    expect(server.requests).toHaveLength(0);
  });

  it.each([
    ['a whole-file answer (200)', { status: 200 }, 'Archive range request failed: 200 Fault'],
    ['a 404', { status: 404 }, 'Archive range request failed: 404 Fault'],
    ['a wrong Content-Range', { contentRange: 'bytes 0-9/11' }, 'Archive range response is invalid'],
    ['a short body', { truncate: true }, 'Archive range response length is invalid'],
  ])('refuses %s', async (_, fault, message) => {
    const server = new TestServer();
    const url = server.put('f', '0123456789');
    server.fault = fault;
    await expect(new RangedReader(server.fetch).text(url, 10)).rejects.toThrow(message);
  });

  describe('unsized', () => {
    it.each([
      ['an empty resource', new Uint8Array(0), 1],
      ['a resource within the first range', new Uint8Array(1000).fill(7), 1],
      ['a resource of exactly one range', new Uint8Array(524_288).fill(8), 1],
      ['a resource past the first range', new Uint8Array(524_288 * 2 + 5).map((_, i) => i % 13), 3],
    ])('reads %s', async (_, body, requests) => {
      const server = new TestServer();
      const url = server.put('u', body);
      expect(same(await new RangedReader(server.fetch).unsized(url), body)).toBe(true);
      expect(server.requests).toHaveLength(requests);
      expect(server.requests[0].range).toBe('bytes=0-524287');
    });

    it.each([
      ['a 200', { status: 200 }],
      ['a range that does not start at 0', { contentRange: 'bytes 1-9/10' }],
      ['a last byte that does not fit the total', { contentRange: 'bytes 0-8/10' }],
      ['a total of 0', { contentRange: 'bytes 0-9/0' }],
      ['a short body', { truncate: true }],
    ])('refuses %s', async (_, fault) => {
      const server = new TestServer();
      const url = server.put('u', '0123456789');
      server.fault = fault;
      await expect(new RangedReader(server.fetch).unsized(url)).rejects.toThrow('Native resource range response is invalid');
    });
  });
});
