import { describe, expect, it } from 'vitest';
import { droppedPaths } from './library_controller';

describe('droppedPaths', () => {
  it('takes local files from a URI list and skips comments, remote and other URIs', () => {
    const list = [
      '# a comment',
      'file:///home/ann/Books/A%20Tale.epub',
      'file://localhost/tmp/%E4%B9%A6.txt',
      'file://otherhost/share/b.epub',
      'https://example.org/c.epub',
      '',
      'not a uri',
    ].join('\r\n');
    expect(droppedPaths(list)).toEqual(['/home/ann/Books/A Tale.epub', '/tmp/书.txt']);
  });
});
