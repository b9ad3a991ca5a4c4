import { describe, expect, it } from 'vitest';
import { fetchLayerStyles, fetchLayerStylesheet } from './layer_styles';

const URL_ = 'https://app/assets/v1.9.3/vendor/pdfjs/text_layer_builder.css';

function fakeFetch(status: number, type: string | null, body = '.textLayer{}') {
  const calls: Array<{ url: string; accept: string | null }> = [];
  const fetchFn = (async (url: string, init?: RequestInit) => {
    calls.push({ url, accept: new Headers(init?.headers).get('accept') });
    const headers = type === null ? {} : { 'content-type': type };
    const response = new Response(body, { status, headers });
    if (type === null) response.headers.delete('content-type');
    return response;
  }) as typeof fetch;
  return { fetchFn, calls };
}

describe('layer stylesheets', () => {
  it('asks for CSS and returns the text', async () => {
    const { fetchFn, calls } = fakeFetch(200, 'text/css');
    expect(await fetchLayerStylesheet(fetchFn, URL_)).toBe('.textLayer{}');
    expect(calls).toEqual([{ url: URL_, accept: 'text/css' }]);
  });

  it.each([
    [200, 'text/html', 'status=200 type=text/html'],
    [200, 'TEXT/HTML; charset=utf-8', 'status=200 type=TEXT/HTML; charset=utf-8'],
    [200, 'text/javascript', 'status=200 type=text/javascript'],
    [200, 'application/x-javascript', 'status=200 type=application/x-javascript'],
    [200, 'application/ECMAScript', 'status=200 type=application/ECMAScript'],
    [404, 'text/css', 'status=404 type=text/css'],
    [500, null, 'status=500 type='],
  ])('refuses status %s with type %s', async (status, type, detail) => {
    const { fetchFn } = fakeFetch(status, type, '<!doctype html>');
    await expect(fetchLayerStylesheet(fetchFn, URL_)).rejects.toThrow(
      new Error(`READER_PDF_LAYER_CSS_INVALID: ${detail} url=${URL_}`),
    );
  });

  it('fetches both layers from the runtime folder', async () => {
    const { fetchFn, calls } = fakeFetch(200, 'text/css; charset=utf-8');
    await fetchLayerStyles(fetchFn, 'https://app/assets/v1.9.3/vendor/pdfjs/');
    expect(calls.map((c) => c.url).sort()).toEqual([
      'https://app/assets/v1.9.3/vendor/pdfjs/annotation_layer_builder.css',
      'https://app/assets/v1.9.3/vendor/pdfjs/text_layer_builder.css',
    ]);
  });
});
