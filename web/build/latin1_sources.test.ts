import { describe, expect, it } from 'vitest';
import { escapedText, escapingPays, wideUnits } from './latin1_sources';

describe('escapingPays', () => {
  it.each<[string, string, boolean]>([
    ['ASCII only', 'const a="x";', false],
    ['Latin-1 only', 'const a="café §¶";', false],
    ['a few wide characters in much text', `const a="→";${'x'.repeat(100)}`, true],
    ['mostly wide characters', 'const a="简体中文简体中文";', false],
    ['one wide character among six', 'a="…"', false],
  ])('%s', (_name, text, pays) => {
    expect(escapingPays(text)).toBe(pays);
  });
});

describe('escapedText', () => {
  it.each<[string, string]>([
    ['strings', 'globalThis.r=["→ next","“quoted”","…","中文"];'],
    ['a character beyond the plane', 'globalThis.r=["😀".length,"😀"];'],
    ['a template', 'const n=2;globalThis.r=[`${n} → ${n}`];'],
    ['an object key', 'globalThis.r=Object.keys({"→":1,中:2});'],
  ])('%s: only ASCII, the same values', async (_name, code) => {
    const escaped = await escapedText(code, 'js');
    expect(wideUnits(escaped)).toBe(0);
    expect(/[^\x00-\x7f]/.test(escaped)).toBe(false);
    const run = (source: string) => {
      new Function(source)();
      return (globalThis as unknown as { r: unknown }).r;
    };
    expect(run(escaped)).toEqual(run(code));
  });

  it('escapes a style sheet\'s generated text', async () => {
    const escaped = await escapedText('.a:after{content:"▍"}', 'css');
    expect(escaped).toBe('.a:after{content:"\\258d"}');
  });
});
