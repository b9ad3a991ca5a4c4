// Rewrites the scripts and style sheets whose few characters beyond Latin-1
// would make the web engine keep the whole text at two bytes a character:
// those characters become escapes, and the engine keeps the text at one.
// A file mostly made of such characters (the Chinese converter's
// dictionaries) is smaller as it is, and stays so.
import { transformWithEsbuild, type Plugin } from 'vite';

// Code units beyond Latin-1 in `text`.
export function wideUnits(text: string): number {
  let n = 0;
  for (let i = 0; i < text.length; i++) if (text.charCodeAt(i) > 0xff) n++;
  return n;
}

// Whether escaping `text` makes it smaller kept at one byte a character than
// it is kept at two: each wide code unit becomes a six-character escape.
export function escapingPays(text: string): boolean {
  const wide = wideUnits(text);
  return wide > 0 && text.length + 5 * wide < 2 * text.length;
}

// The text with its characters beyond ASCII escaped, minified as it was.
export async function escapedText(text: string, loader: 'js' | 'css'): Promise<string> {
  const out = await transformWithEsbuild(text, `text.${loader}`, { loader, charset: 'ascii', minifyWhitespace: true, legalComments: 'inline', sourcemap: false });
  return out.code.trimEnd();
}

export function latin1Sources(): Plugin {
  return {
    name: 'bq-latin1-sources',
    apply: 'build',
    async generateBundle(_options, bundle) {
      for (const file of Object.values(bundle)) {
        const css = file.type === 'asset' && file.fileName.endsWith('.css');
        const text = file.type === 'chunk' ? file.code : css && typeof file.source === 'string' ? file.source : null;
        if (text === null || !escapingPays(text)) continue;
        const escaped = await escapedText(text, file.type === 'chunk' ? 'js' : 'css');
        // The printer leaves a character inside a regular expression as it is.
        const left = wideUnits(escaped);
        if (left > 0) this.warn(`${file.fileName}: ${left} characters beyond Latin-1 could not be escaped`);
        if (file.type === 'chunk') file.code = escaped;
        else file.source = escaped;
      }
    },
  };
}
