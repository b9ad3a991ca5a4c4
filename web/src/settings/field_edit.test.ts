import { describe, expect, it } from 'vitest';
import { FieldEdit } from './field_edit';

// A field over a stored value that the test moves by hand, with a clock of
// its own for the pause and saves that settle when the test says.
function field(options: { pauseMs?: number | null; blank?: boolean; refuse?: boolean } = {}) {
  const saves: string[] = [];
  const pending: Array<() => void> = [];
  let timer: { run: () => void; ms: number } | null = null;
  const h = {
    stored: '',
    saves,
    edit: new FieldEdit({
      pauseMs: options.pauseMs ?? null,
      blank: options.blank,
      onChange: () => {},
      save: (text) => {
        saves.push(text);
        return new Promise<boolean>((resolve) =>
          pending.push(() => {
            if (!options.refuse) h.stored = text;
            resolve(!options.refuse);
          }),
        );
      },
      timers: { set: (run, ms) => (timer = { run, ms }), clear: () => (timer = null) },
    }),
    shown: () => h.edit.show(h.stored),
    // Types `text` key by key, drawing the field after each key as the view does.
    type(text: string) {
      h.edit.focus();
      for (let i = 1; i <= text.length; i++) {
        h.edit.input(text.slice(0, i));
        h.shown();
      }
    },
    pause() {
      const t = timer;
      timer = null;
      t?.run();
    },
    async settle() {
      while (pending.length) pending.shift()!();
      await new Promise((r) => setTimeout(r, 0));
    },
  };
  return h;
}

describe('a text field over a stored value', () => {
  it('never shows a stored value that arrives while the user types, its own save among them', async () => {
    const h = field({ pauseMs: 600 });
    h.stored = 'http://old';
    h.shown();
    h.type('http://127.0.0.1:88');
    h.pause();
    await h.settle();
    expect(h.saves).toEqual(['http://127.0.0.1:88']);
    h.type('http://127.0.0.1:8805/v1');
    expect(h.shown()).toBe('http://127.0.0.1:8805/v1');
    // Another window stores a value meanwhile.
    h.stored = 'https://elsewhere';
    expect(h.shown()).toBe('http://127.0.0.1:8805/v1');
    const left = h.edit.blur();
    expect(h.shown()).toBe('http://127.0.0.1:8805/v1');
    await h.settle();
    await left;
    expect(h.saves).toEqual(['http://127.0.0.1:88', 'http://127.0.0.1:8805/v1']);
    expect(h.shown()).toBe('http://127.0.0.1:8805/v1');
    // Left, the field follows the stored value again.
    h.stored = 'https://later';
    expect(h.shown()).toBe('https://later');
  });

  it.each([
    ['a pause in typing', { pauseMs: 600 }, (h: ReturnType<typeof field>) => h.pause(), true],
    ['a pause, where the field saves only on Enter and leaving', { pauseMs: null }, (h: ReturnType<typeof field>) => h.pause(), false],
    ['Enter', { pauseMs: null }, (h: ReturnType<typeof field>) => void h.edit.enter(), true],
    ['leaving the field', { pauseMs: null }, (h: ReturnType<typeof field>) => void h.edit.blur(), true],
  ])('saves the trimmed text on %s', async (_what, options, act, saves) => {
    const h = field(options);
    h.type(' http://a/v1 ');
    act(h);
    await h.settle();
    expect(h.saves).toEqual(saves ? ['http://a/v1'] : []);
  });

  it('saves nothing when the text left is the stored one', async () => {
    const h = field({ pauseMs: 600 });
    h.stored = 'http://a/v1';
    h.type('http://a/v1x');
    h.type('http://a/v1');
    await h.edit.blur();
    expect(h.saves).toEqual([]);
    expect(h.shown()).toBe('http://a/v1');
  });

  it('keeps a refused text in the field after it is left', async () => {
    const h = field({ refuse: true });
    h.stored = 'http://a/v1';
    h.type('not a url');
    const left = h.edit.blur();
    await h.settle();
    await left;
    expect(h.saves).toEqual(['not a url']);
    expect(h.shown()).toBe('not a url');
    expect(h.edit.unsaved).toBe(true);
  });

  it('stores a key on leaving the field, shows it never, and stores no empty one', async () => {
    const h = field({ blank: true, pauseMs: 600 });
    h.stored = 'stored-mark';
    expect(h.shown()).toBe('');
    h.type('   ');
    await h.edit.blur();
    expect(h.saves).toEqual([]);
    h.type('sk-new');
    h.pause();
    expect(h.saves).toEqual([]);
    expect(h.edit.unsaved).toBe(true);
    const left = h.edit.blur();
    await h.settle();
    await left;
    expect(h.saves).toEqual(['sk-new']);
    expect(h.shown()).toBe('');
    expect(h.edit.unsaved).toBe(false);
    // Enter stores it too and empties the field while it keeps the focus.
    h.type('sk-other');
    const entered = h.edit.enter();
    await h.settle();
    await entered;
    expect(h.saves).toEqual(['sk-new', 'sk-other']);
    expect(h.shown()).toBe('');
  });
});
