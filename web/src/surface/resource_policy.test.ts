import { describe, expect, it } from 'vitest';
import { resourcePolicy, resourceServerSource } from './resource_policy';

const kToken = '0123456789abcdef0123456789abcdef';

describe('the resource server a book surface may load from', () => {
  it.each<[string, string | null]>([
    [`http://127.0.0.1:40123/${kToken}/__brindlequay_resource/v1/sessions/abc/resources/`, `http://127.0.0.1:40123/${kToken}/`],
    [`http://127.0.0.1:40123/${kToken.toUpperCase()}/__brindlequay_resource/v1/sessions/abc/resources/`, `http://127.0.0.1:40123/${kToken.toUpperCase()}/`],
    ['brindlequay-resource://localhost/__brindlequay_resource/v1/sessions/abc/resources/', 'brindlequay-resource://localhost/__brindlequay_resource/v1/sessions/'],
    // No token, another loopback address or host, another scheme: no server.
    ['http://127.0.0.1:40123/__brindlequay_resource/v1/sessions/abc/resources/', null],
    [`http://127.0.0.1:40123/${kToken.slice(1)}/x/`, null],
    [`http://127.0.0.1/${kToken}/x/`, null],
    [`http://127.0.0.2:40123/${kToken}/x/`, null],
    [`http://localhost:40123/${kToken}/x/`, null],
    [`https://127.0.0.1:40123/${kToken}/x/`, null],
    [`http://example.org/${kToken}/x/`, null],
    // The surface's scheme, where the program serves the books' files.
    ['bq-surface://book-0123abcd/__brindlequay_resource/v1/sessions/abc/resources/', 'bq-surface://book-0123abcd'],
    ['bq-surface://example.org/__brindlequay_resource/v1/sessions/abc/resources/', null],
    ['not an address', null],
  ])('%s: %s', (base, source) => {
    expect(resourceServerSource(base)).toBe(source);
  });

  it('names the server in each directive that loads from a host, and nothing a base smuggles in', () => {
    const hostile = `http://127.0.0.1:40123/${kToken}/;%20script-src%20*;%20connect-src%20*/`;
    const policy = resourcePolicy(resourceServerSource(hostile));
    const directives = policy.split('; ').map((d) => d.split(' '));
    expect(directives.map((d) => d[0])).toEqual(['style-src', 'img-src', 'font-src', 'media-src', 'connect-src']);
    for (const d of directives) {
      expect(d.at(-1)).toBe(`http://127.0.0.1:40123/${kToken}/`);
      expect(d.filter((s) => /^(\*|https?:|http:\/\/127)/.test(s) && !s.startsWith('http://asset.localhost') && !s.startsWith('https://asset.localhost'))).toEqual([`http://127.0.0.1:40123/${kToken}/`]);
    }
    expect(resourcePolicy(null)).not.toMatch(/127\.0\.0\.1|\*/);
  });
});
