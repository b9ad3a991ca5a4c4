// The files of an EPUB its pages may load: those its manifest lists. The
// manifest is the list of the publication's resources; a file of the
// container it does not list (a picture left over, a style sheet of another
// edition) is not given to the book's pages, which show it as missing (its
// fallback, or its alternate text). The reading system's own files (the
// container, the package, the navigation documents) are read by the
// renderer itself, not through this loader.
import { decodePath, type ResourceLoader } from './epub_resources';

// Whether the manifest whose items name `hrefs` lists the file `path` of a
// page, both found as the loader finds files (decoded, composed, case
// folded where the loader does so).
export function listedIn(loader: ResourceLoader, hrefs: readonly string[]): (path: string) => boolean {
  const nameOf = (path: string) => (loader.entryName ? loader.entryName(path) : decodePath(path));
  const listed = new Set<string>();
  for (const href of hrefs) {
    const name = nameOf(href);
    if (name !== null) listed.add(name);
  }
  return (path) => {
    const name = nameOf(path);
    return name !== null && listed.has(name);
  };
}

// `loader` giving the pages the files `listed` holds alone.
export function listedFilesOf(loader: ResourceLoader, listed: (path: string) => boolean): ResourceLoader {
  return {
    loadText: (name) => (listed(name) ? loader.loadText(name) : Promise.resolve(null)),
    loadBlob: (name, type) => (listed(name) ? loader.loadBlob(name, type) : Promise.resolve(null)),
    loadURL: (name, type) => (listed(name) ? (loader.loadURL?.(name, type) ?? null) : null),
    ownsURL: loader.ownsURL ? (url) => loader.ownsURL!(url) : undefined,
    getSize: (name) => (listed(name) ? loader.getSize(name) : 0),
    entryName: loader.entryName ? (name) => loader.entryName!(name) : undefined,
    loadHeadBytes: loader.loadHeadBytes ? (name, bytes) => (listed(name) ? loader.loadHeadBytes!(name, bytes) : Promise.resolve(null)) : undefined,
  };
}
