// @vitest-environment happy-dom
import { describe, expect, it } from 'vitest';
import { transformDocumentText } from './section_transform';

const page = (body: string) => `<html xmlns="http://www.w3.org/1999/xhtml"><head><title>t</title></head><body>${body}</body></html>`;

describe('transformDocumentText', () => {
  // The back end watches a book's page only once a document with scripts of
  // its own is shown with scripts allowed: a long book without any is never
  // taken for a runaway script.
  it.each([
    ['a chapter without scripts', page('<h1>Geography</h1><p>Text.</p>'.repeat(200)), true, false],
    ['a chapter with a script', page('<p>Text.</p><script>for(;;);</script>'), true, true],
    ['a chapter with a handler', page('<p onclick="go()">Tap</p>'), true, true],
    ['a chapter with a script, scripts off', page('<script>for(;;);</script>'), false, false],
    ['a document the parser refuses, with a script', '<html xmlns="http://www.w3.org/1999/xhtml"><body><script>for(;;);</script><p>unclosed</body></html>', true, true],
    ['a document the parser refuses, without scripts', '<html xmlns="http://www.w3.org/1999/xhtml"><body><p>unclosed</body></html>', true, false],
  ])('%s: allowed %s, told %s', async (_, text, allowScripts, told) => {
    let times = 0;
    await transformDocumentText('application/xhtml+xml', text, { allowScripts, carriesScripts: () => void times++ });
    expect(times).toBe(told ? 1 : 0);
  });
});
