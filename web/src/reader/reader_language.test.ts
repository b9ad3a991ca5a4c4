// @vitest-environment happy-dom
import { afterEach, describe, expect, it, vi } from 'vitest';
import { language, setLanguage } from '../i18n';
import { kCoreDomainChangesEvent, setBridge, type Bridge } from '../ipc';
import { followReaderLanguage } from './reader_language';

// A back end holding `stored` settings; `notify` sends a change notice
// naming the keys given, as the back end does after a write.
function backEnd(stored: Record<string, string>, fail = false) {
  const listeners: Array<(message: { event: string; payload: unknown }) => void> = [];
  const bridge: Bridge = {
    async invoke(cmd) {
      if (fail) throw 'database is locked';
      if (cmd !== 'get_settings_projection') throw { code: 'command_not_found', message: `Command ${cmd} not found` };
      return { revision: 'r', entries: Object.entries(stored).map(([key, value]) => ({ key, value })) };
    },
    listen(event, handler) {
      if (event === kCoreDomainChangesEvent) listeners.push(handler);
      return () => {};
    },
    emit() {},
  };
  setBridge(bridge);
  const notify = (...keys: string[]) => {
    for (const l of listeners) l({ event: kCoreDomainChangesEvent, payload: { changes: { settings: keys.map((key) => ({ key })) } } });
  };
  return { notify };
}

const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

afterEach(() => setLanguage('en'));

describe('followReaderLanguage', () => {
  it('takes the language setting over the system language, and follows its changes only', async () => {
    const stored = { 'app.language': 'zh-Hans', 'tts.speed': '1' };
    const { notify } = backEnd(stored);
    const relabel = vi.fn();
    setLanguage('en');
    followReaderLanguage(relabel);
    await settle();
    expect(language()).toBe('zh-Hans');
    expect(document.documentElement.lang).toBe('zh-Hans');
    expect(relabel).toHaveBeenCalledTimes(1);

    stored['tts.speed'] = '1.5';
    notify('tts.speed');
    await settle();
    expect(relabel).toHaveBeenCalledTimes(1);

    stored['app.language'] = 'en';
    notify('app.language');
    await settle();
    expect(language()).toBe('en');
    expect(relabel).toHaveBeenCalledTimes(2);
  });

  it('keeps the system language when the setting is empty or cannot be read', async () => {
    for (const [stored, fail] of [[{ 'app.language': '' }, false], [{ 'app.language': 'zh-Hans' }, true]] as const) {
      backEnd({ ...stored }, fail);
      const relabel = vi.fn();
      setLanguage('en');
      followReaderLanguage(relabel);
      await settle();
      expect(language()).toBe('en');
      expect(relabel).not.toHaveBeenCalled();
    }
  });
});
