// @vitest-environment happy-dom
// @vitest-environment-options { "settings": { "disableCSSFileLoading": true } }
// The program's serif faces in the surface's document: left unloaded by the
// page shell, enabled once by the surface for a book that is no PDF.
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { describe, expect, it } from 'vitest';
import { SERIF_FACES_LINK_ID, useSerifFaces } from './serif_faces';

const web = join(__dirname, '../..');
const shell = new DOMParser().parseFromString(readFileSync(join(web, '../assets/reader-surface.html'), 'utf8'), 'text/html');

function page(link: string): Document {
  const doc = document.implementation.createHTMLDocument('surface');
  doc.head.innerHTML = link;
  return doc;
}

describe('the serif faces of the surface', () => {
  it('are named by the page shell in a disabled link to the stylesheet that holds them, and by no other stylesheet', () => {
    const link = shell.getElementById(SERIF_FACES_LINK_ID);
    expect(link?.localName).toBe('link');
    expect(link?.hasAttribute('disabled')).toBe(true);
    const id = /\/([\w-]+)\.css$/.exec(link?.getAttribute('href') ?? '')?.[1];
    const config = readFileSync(join(web, 'vite.config.ts'), 'utf8');
    expect(config).toMatch(new RegExp(`'?${id}'?: 'src/surface/serif_faces\\.css'`));
    expect(readFileSync(join(__dirname, 'serif_faces.css'), 'utf8')).toContain("@import '@bq/serif-font-faces.css'");
    expect(readFileSync(join(__dirname, 'surface.css'), 'utf8')).not.toContain('serif-font-faces');
  });

  it.each([
    ['loads', 'load'],
    ['fails to load', 'error'],
  ])('are enabled once, and ready when the stylesheet %s', async (_, event) => {
    const doc = page(`<link rel="stylesheet" href="faces.css" id="${SERIF_FACES_LINK_ID}" disabled>`);
    const link = doc.getElementById(SERIF_FACES_LINK_ID)!;
    let ready = false;
    const first = useSerifFaces(doc).then(() => (ready = true));
    expect(link.hasAttribute('disabled')).toBe(false);
    // A second book asks again: the faces stay as they are.
    link.setAttribute('disabled', '');
    void useSerifFaces(doc);
    expect(link.hasAttribute('disabled')).toBe(true);
    await Promise.resolve();
    expect(ready).toBe(false);
    link.dispatchEvent(new Event(event));
    await first;
    expect(ready).toBe(true);
  });

  it.each([
    ['no link', ''],
    ['an enabled link', `<link rel="stylesheet" href="faces.css" id="${SERIF_FACES_LINK_ID}">`],
    ['an element of another kind', `<meta id="${SERIF_FACES_LINK_ID}" disabled>`],
  ])('are ready at once in a page with %s', async (_, markup) => {
    await expect(useSerifFaces(page(markup))).resolves.toBeUndefined();
  });
});
