import { setFlagsFromString } from 'node:v8';
import { runInNewContext } from 'node:vm';
import { describe, expect, it } from 'vitest';
import { NarrationSurface } from './narration_surface';

setFlagsFromString('--expose-gc');
const collectGarbage = runInNewContext('gc') as () => void;

// A section document as the surface sees it: one that takes listeners.
function sectionDocument(): Document {
  return { defaultView: {}, addEventListener() {} } as unknown as Document;
}

// Loads `count` sections into the surface and lets go of them: only weak
// references to their documents are returned.
function loadSections(surface: NarrationSurface, count: number): Array<WeakRef<Document>> {
  const loaded: Array<WeakRef<Document>> = [];
  for (let index = 0; index < count; index++) {
    const doc = sectionDocument();
    surface.sectionLoaded(doc, index);
    loaded.push(new WeakRef(doc));
  }
  return loaded;
}

describe('NarrationSurface', () => {
  it('keeps no section document alive once nothing else holds it', async () => {
    const surface = new NarrationSurface({ view: () => null, currentSection: () => null, report: () => {} });
    // Every page of a PDF is a section: a long read loads hundreds.
    const loaded = loadSections(surface, 50);
    // A weak reference keeps its target until the current task ends.
    await new Promise((resolve) => setTimeout(resolve, 0));
    collectGarbage();
    expect(loaded.filter((ref) => ref.deref() !== undefined)).toHaveLength(0);
  });
});
