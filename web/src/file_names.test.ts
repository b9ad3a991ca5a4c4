import { describe, expect, it } from 'vitest';
import { baseName, fileExtension } from './file_names';

describe('file names', () => {
  it.each([
    ['/b/One.EPUB', 'One.EPUB', 'EPUB'],
    ['/b/x.tar.gz', 'x.tar.gz', 'gz'],
    ['/b/.epub', '.epub', ''],
    ['/b/folder', 'folder', ''],
    ['/b.d/readme', 'readme', ''],
    ['plain.pdf', 'plain.pdf', 'pdf'],
    ['', '', ''],
  ])('%s: name %s, extension %s', (path, name, extension) => {
    expect(baseName(path)).toBe(name);
    expect(fileExtension(path)).toBe(extension);
  });
});
