import { describe, expect, it } from 'vitest';
import { parseViewport } from './viewport_meta';

describe('parseViewport', () => {
  it.each([
    ['width=600, height=800', { width: '600', height: '800' }],
    ['width=600,height=800,width=1200,height=300', { width: '600', height: '800' }],
    ['height=500; width=400; height=900', { height: '500', width: '400' }],
    ['width=600 height=800', { width: '600', height: '800' }],
    ['', {}],
  ])('reads %j, the first value of a repeated property counting', (content, expected) => {
    expect(parseViewport(content)).toEqual(expected);
  });
  it('gives nothing for no content', () => {
    expect(parseViewport(null)).toBeNull();
  });
});
