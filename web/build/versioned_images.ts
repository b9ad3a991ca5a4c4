// Emits the generated-cover motion images a second time as versioned files
// (assets/v1.9.3/<content id>.png) beside their fixed /src/assets/ names, so
// that code that imports them gets a key that changes with their content.
import { readFileSync, readdirSync } from 'node:fs';
import path from 'node:path';
import type { Plugin } from 'vite';

export function versionedImages(dir: string): Plugin {
  let root = '';
  return {
    name: 'bq-versioned-images',
    apply: 'build',
    configResolved(config) {
      root = path.resolve(config.root, dir);
    },
    generateBundle() {
      for (const name of readdirSync(root).filter((n) => n.endsWith('.png')).sort()) {
        this.emitFile({ type: 'asset', name, source: readFileSync(path.join(root, name)) });
      }
    },
  };
}
