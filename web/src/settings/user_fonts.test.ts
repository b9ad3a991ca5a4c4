import { describe, expect, it } from 'vitest';
import { kCoreDomainChangesEvent, setBridge, type Bridge, type UserFont } from '../ipc';
import { flush, useFakeTimersAndNoBridgeAfter } from '../ipc/controller_test_support';
import { dataUrlBytes, fontPaths, FontsController, userFontFamily } from './user_fonts';
import { en } from '../i18n/en';

const font = (id: string, displayName: string): UserFont => ({
  id,
  originalFilename: `${displayName}.ttf`,
  storedFilename: `${id}.ttf`,
  displayName,
  fileExtension: 'ttf',
  fileSize: 10,
  importedAt: '2026-01-01T00:00:00+00:00',
  postScriptNames: [],
});

// A back end that keeps fonts by id and refuses what the real one refuses.
function backEnd() {
  const fonts = new Map<string, UserFont>();
  const calls: Array<[string, Record<string, unknown>]> = [];
  const listeners: Array<(m: { event: string; payload: unknown }) => void> = [];
  const list = () => [...fonts.values()];
  const bridge: Bridge = {
    async invoke(cmd, args) {
      const a = (args ?? {}) as Record<string, unknown>;
      calls.push([cmd, a]);
      switch (cmd) {
        case 'list_user_fonts':
          return list();
        case 'import_user_fonts':
          for (const path of a.paths as string[]) {
            if (!/\.(ttf|otf|ttc)$/i.test(path)) throw { code: 'unsupported_font_format', message: 'unsupported font format' };
            const name = path.slice(path.lastIndexOf('/') + 1, path.lastIndexOf('.'));
            fonts.set(name, font(name, name));
          }
          return list();
        case 'delete_user_font':
          fonts.delete(a.id as string);
          return list();
        case 'read_user_font_source':
          return { id: a.id, sourceUrl: 'data:font/ttf;base64,AAEAAA==' };
        case 'plugin:dialog|open':
          return ['/fonts/Picked.otf'];
      }
      throw { code: 'command_not_found', message: `Command ${cmd} not found` };
    },
    listen(event, handler) {
      if (event === kCoreDomainChangesEvent) listeners.push(handler);
      return () => {};
    },
    emit() {},
  };
  setBridge(bridge);
  const announce = (changes: object) => listeners.forEach((l) => l({ event: kCoreDomainChangesEvent, payload: { changes } }));
  return { fonts, calls, announce };
}

useFakeTimersAndNoBridgeAfter();

describe('font helpers', () => {
  it('decodes Base64 data URLs and nothing else', () => {
    expect(new Uint8Array(dataUrlBytes('data:font/ttf;base64,AAEC')!)).toEqual(new Uint8Array([0, 1, 2]));
    for (const bad of ['data:font/ttf,AAEC', 'https://x/a.ttf', 'data:font/ttf;base64,!!!']) expect(dataUrlBytes(bad)).toBeNull();
  });
  it('keeps dropped files with font extensions in any case', () => {
    expect(fontPaths(['/a/A.TTF', '/a/b.woff2', '/a/c.epub', '/a/noext', '/a/d.otf'])).toEqual(['/a/A.TTF', '/a/b.woff2', '/a/d.otf']);
  });
  it('names a font family by the font id', () => {
    expect(userFontFamily('1234')).toBe('bq-user-font-1234');
  });
});

describe('the fonts controller', () => {
  it('imports from the dialog, lists in the interface language and deletes', async () => {
    const b = backEnd();
    const c = new FontsController();
    await c.start();
    expect(c.ui.get()).toMatchObject({ loaded: true, fonts: [] });
    expect(await c.pickAndImport()).toBe(true);
    expect(c.ui.get().fonts.map((f) => f.id)).toEqual(['Picked']);
    const imported = b.calls.find(([cmd]) => cmd === 'import_user_fonts')![1];
    expect(imported.paths).toEqual(['/fonts/Picked.otf']);
    expect(typeof imported.language).toBe('string');
    expect(await c.remove('Picked')).toBe(true);
    expect(c.ui.get().fonts).toEqual([]);
  });

  it('shows the back end error and lists what an import left behind', async () => {
    const b = backEnd();
    const c = new FontsController();
    await c.start();
    expect(await c.importPaths(['/f/Good.ttf', '/f/Bad.woff2'])).toBe(false);
    await flush();
    expect(c.ui.get().error).toBe(en['error.unsupported_font_format']);
    expect(c.ui.get().fonts.map((f) => f.id)).toEqual(['Good']);
    expect(b.calls.filter(([cmd]) => cmd === 'list_user_fonts').length).toBe(2);
  });

  it('reads the list again when a notice names fonts', async () => {
    const b = backEnd();
    const c = new FontsController();
    await c.start();
    b.fonts.set('x', font('x', 'X'));
    b.announce({ settings: [{ key: 'a', domains: [] }] });
    await flush();
    expect(c.ui.get().fonts).toEqual([]);
    b.announce({ font_uuids: ['x'] });
    await flush();
    expect(c.ui.get().fonts.map((f) => f.displayName)).toEqual(['X']);
  });

  it('loads a face once and reports a font that cannot be drawn', async () => {
    backEnd();
    const c = new FontsController();
    const added: unknown[] = [];
    const set = { add: (f: unknown) => added.push(f) } as unknown as FontFaceSet;
    // No FontFace in this engine: the face is not drawable, and not asked for twice.
    const first = await c.loadFace('x', set);
    expect(await c.loadFace('x', set)).toBe(first);
    if (typeof FontFace === 'undefined') expect(first).toBe(false);
  });
});
