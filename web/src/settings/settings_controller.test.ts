import { describe, expect, it, vi } from 'vitest';
import { kCoreDomainChangesEvent, setBridge, type Bridge } from '../ipc';
import { flush, useFakeTimersAndNoBridgeAfter } from '../ipc/controller_test_support';
import { SettingsController } from './settings_controller';
import { followWindowSettings, kStartupThemeModeKey } from './window_settings';

const kTheme = {
  schemaVersion: 11,
  themeMode: 'system',
  pageTurnMode: 'opacity',
  typography: { fontScale: 100, lineSpacing: 100, horizontalMargin: 50, verticalMargin: 50, font: { kind: 'classic' } },
  appearances: {},
};

// A back end holding settings as text, refusing what the real one refuses
// for the keys these tests write, and announcing each change as the real
// one does.
function backEnd(initial: Record<string, string> = {}) {
  const stored: Record<string, string> = {
    'app.theme_mode': 'system',
    'app.language': '',
    'reader.theme.v1': JSON.stringify(kTheme),
    'reading.goal.v1': '{"daily_read_minutes":30,"yearly_finished_book_count":12}',
    'import.text_heading_regex': '^Chapter \\d+',
    ...initial,
  };
  const calls: Array<[string, Record<string, unknown>]> = [];
  const listeners: Array<(m: { event: string; payload: unknown }) => void> = [];
  const notify = (changes: unknown) => {
    for (const l of listeners) l({ event: kCoreDomainChangesEvent, payload: { changes } });
  };
  const announce = (key: string) => notify({ settings: [{ key, domains: [] }] });
  const store = (key: string, value: string) => {
    if (stored[key] === value) return;
    stored[key] = value;
    announce(key);
  };
  const replies: Record<string, (a: Record<string, unknown>) => unknown> = {
    get_settings_projection: () => ({
      revision: 'sha256:0',
      entries: Object.keys(stored)
        .sort()
        .map((key) => ({ key, value: stored[key] })),
    }),
    update_setting: (a) => {
      const value = a.value as string;
      if (a.key === 'import.text_heading_regex') {
        if (value.length > 1024) throw { code: 'invalid_heading_pattern', message: "invalid text sectioning rule 'user'" };
        try {
          new RegExp(value);
        } catch {
          throw { code: 'invalid_heading_pattern', message: "invalid text sectioning rule 'user'" };
        }
      }
      store(a.key as string, value);
      return null;
    },
    update_reader_theme: (a) => {
      store('reader.theme.v1', a.json as string);
      return stored['reader.theme.v1'];
    },
    update_reading_goal_settings: (a) => {
      const goal = a.settings as { daily_read_minutes: number; yearly_finished_book_count: number };
      if (goal.daily_read_minutes < 0 || goal.daily_read_minutes > 1440) throw { code: 'goal_daily_out_of_range', message: 'daily reading goal must be between 0 and 1440 minutes', min: '0', max: '1440' };
      store('reading.goal.v1', JSON.stringify(goal));
      return goal;
    },
  };
  const bridge: Bridge = {
    async invoke(cmd, args) {
      calls.push([cmd, args as Record<string, unknown>]);
      const reply = replies[cmd];
      if (!reply) throw { code: 'command_not_found', message: `Command ${cmd} not found` };
      return reply(args as Record<string, unknown>);
    },
    listen(event, handler) {
      if (event === kCoreDomainChangesEvent) listeners.push(handler);
      return () => {};
    },
    emit() {},
  };
  setBridge(bridge);
  const reads = () => calls.filter(([cmd]) => cmd === 'get_settings_projection').length;
  return { stored, calls, reads, announce, notify, replies };
}

useFakeTimersAndNoBridgeAfter();

describe('reading the settings', () => {
  it('shows the projection and reads it again only for notices that name a setting', async () => {
    const b = backEnd();
    const s = new SettingsController();
    await s.start();
    expect(s.ui.get().values['app.theme_mode']).toBe('system');
    expect(b.reads()).toBe(1);

    b.stored['app.theme_mode'] = 'dark';
    b.announce('app.theme_mode');
    await flush();
    expect(b.reads()).toBe(2);
    expect(s.ui.get().values['app.theme_mode']).toBe('dark');

    b.notify({ library_book_uuids: ['a'], settings: [] });
    await flush();
    expect(b.reads()).toBe(2);
  });

  it('keeps the newest projection when an older reply arrives last', async () => {
    const b = backEnd();
    const s = new SettingsController();
    await s.start();
    let releaseOld: () => void = () => {};
    const original = b.replies.get_settings_projection;
    b.replies.get_settings_projection = () => new Promise((resolve) => (releaseOld = () => resolve({ revision: 'old', entries: [{ key: 'app.theme_mode', value: 'light' }] })));
    const older = s.reload();
    b.replies.get_settings_projection = original;
    b.stored['app.theme_mode'] = 'dark';
    await s.reload();
    releaseOld();
    await older;
    expect(s.ui.get().values['app.theme_mode']).toBe('dark');
  });
});

describe('writing a setting', () => {
  it.each([
    ['import.text_heading_regex', '(Chapter', 'The chapter heading pattern is not a valid regular expression. Correct it and save again.'],
    ['import.text_heading_regex', 'x'.repeat(1025), 'The chapter heading pattern is not a valid regular expression. Correct it and save again.'],
  ])('%s = %s says why the command refused it beside its control and stores nothing', async (key, value, error) => {
    const b = backEnd();
    const s = new SettingsController();
    await s.start();
    expect(await s.setValue(key, value)).toBe(false);
    expect(s.ui.get().errors[key]).toBe(error);
    expect(b.stored[key]).toBe('^Chapter \\d+');
    expect(s.ui.get().values[key]).toBe('^Chapter \\d+');
  });

  it('clears the error once a write of the same setting succeeds, and shows the stored value after the notice', async () => {
    backEnd();
    const s = new SettingsController();
    await s.start();
    await s.setValue('import.text_heading_regex', '(Chapter');
    expect(await s.setValue('import.text_heading_regex', '^Part \\d+')).toBe(true);
    await flush();
    expect(s.ui.get().errors).toEqual({});
    expect(s.ui.get().values['import.text_heading_regex']).toBe('^Part \\d+');
  });

  it('shows the goal range message and keeps the stored goal', async () => {
    const b = backEnd();
    const s = new SettingsController();
    await s.start();
    expect(await s.setReadingGoal({ daily_read_minutes: 1441, yearly_finished_book_count: 12 })).toBe(false);
    expect(s.ui.get().errors['reading.goal.v1']).toBe('The daily reading goal must be from 0 to 1440 minutes. Change it and save again.');
    expect(await s.setReadingGoal({ daily_read_minutes: 45, yearly_finished_book_count: 12 })).toBe(true);
    await flush();
    expect(JSON.parse(b.stored['reading.goal.v1'])).toEqual({ daily_read_minutes: 45, yearly_finished_book_count: 12 });
    expect(s.ui.get().errors['reading.goal.v1']).toBeUndefined();
  });

  it('sends the whole theme, and a second quick change starts from the reply to the first', async () => {
    const b = backEnd();
    const s = new SettingsController();
    await s.start();
    const first = s.setReaderTheme({ kind: 'fontScale', value: 150 });
    const second = s.setReaderTheme({ kind: 'layout', value: 'scrolled' });
    await Promise.all([first, second]);
    const sent = b.calls.filter(([cmd]) => cmd === 'update_reader_theme').map(([, a]) => JSON.parse(a.json as string));
    expect(sent).toHaveLength(2);
    expect(sent[1].typography.fontScale).toBe(150);
    expect(sent[1].pageTurnMode).toBe('scroll');
    expect(sent[1].appearances).toEqual({});
    expect(JSON.parse(s.ui.get().values['reader.theme.v1']).pageTurnMode).toBe('scroll');
  });
});

describe('the window follows the settings', () => {
  function page(systemDark: boolean) {
    const attributes: Record<string, string> = {};
    const label = { dataset: { i18n: 'settings.title' } as Record<string, string>, textContent: '' };
    const saved: Record<string, string> = {};
    vi.stubGlobal('document', {
      documentElement: { setAttribute: (n: string, v: string) => (attributes[n] = v), lang: '' },
      querySelectorAll: (selector: string) => (selector === '[data-i18n]' ? [label] : []),
    });
    vi.stubGlobal('matchMedia', () => ({ matches: systemDark, addEventListener() {} }));
    vi.stubGlobal('localStorage', { getItem: (k: string) => saved[k] ?? null, setItem: (k: string, v: string) => (saved[k] = v) });
    vi.stubGlobal('navigator', { language: 'en-US' });
    return { attributes, label, saved, root: () => (document.documentElement as { lang: string }).lang };
  }

  it('switches the language and theme at once when the settings change, and relabels the window', async () => {
    const p = page(false);
    try {
      const b = backEnd();
      const s = new SettingsController();
      const relabel = vi.fn();
      followWindowSettings(s, relabel);
      await s.start();
      expect(p.root()).toBe('en');
      expect(p.attributes['data-app-theme']).toBe('light');
      expect(relabel).not.toHaveBeenCalled();

      await s.setValue('app.language', 'zh-Hans');
      await s.setValue('app.theme_mode', 'dark');
      await flush();
      expect(b.stored['app.language']).toBe('zh-Hans');
      expect(p.root()).toBe('zh-Hans');
      expect(p.label.textContent).toBe('设置');
      expect(relabel).toHaveBeenCalledTimes(1);
      expect(p.attributes['data-app-theme']).toBe('dark');
      expect(p.saved[kStartupThemeModeKey]).toBe('dark');

      // Back to the system's language.
      await s.setValue('app.language', '');
      await flush();
      expect(p.root()).toBe('en');
      expect(p.label.textContent).toBe('Settings');
      expect(relabel).toHaveBeenCalledTimes(2);
      // The shell is told each language chosen once, none being the system's.
      const told = b.calls.filter(([cmd]) => cmd === 'set_interface_language').map(([, a]) => a.language);
      expect(told).toEqual([null, 'zh-Hans', null]);
    } finally {
      vi.unstubAllGlobals();
    }
  });

  it('paints the start-up mode until the settings are read', () => {
    const p = page(true);
    try {
      p.saved[kStartupThemeModeKey] = 'light';
      followWindowSettings(new SettingsController(), () => {});
      expect(p.attributes['data-app-theme']).toBe('light');
      delete p.saved[kStartupThemeModeKey];
      followWindowSettings(new SettingsController(), () => {});
      expect(p.attributes['data-app-theme']).toBe('dark');
    } finally {
      vi.unstubAllGlobals();
    }
  });
});
