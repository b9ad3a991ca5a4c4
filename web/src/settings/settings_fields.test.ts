// @vitest-environment happy-dom
import { render } from 'preact';
// As in the main page, which loads it with the library's view: a text
// field's onChange is then called at each key.
import 'preact/compat';
import { afterEach, describe, expect, it } from 'vitest';
import { kCoreDomainChangesEvent, setBridge, type Bridge } from '../ipc';
import { openSettingsPage } from './settings_test_support';

const settle = async () => {
  for (let i = 0; i < 5; i++) await new Promise((r) => setTimeout(r, 0));
};

// The settings store of a back end, with the change notice it sends after
// each write, and model lists that answer as the test says.
function settingsBackEnd(initial: Record<string, string>, models: () => Promise<unknown> = async () => ({ models: [] })) {
  const stored = { ...initial };
  const writes: Array<[string, string]> = [];
  const notices: Array<(m: { event: string; payload: unknown }) => void> = [];
  const bridge: Bridge = {
    async invoke(cmd, args) {
      const a = (args ?? {}) as { key: string; value: string };
      if (cmd === 'get_settings_projection') return { entries: Object.entries(stored).map(([key, value]) => ({ key, value })) };
      if (cmd === 'update_setting') {
        writes.push([a.key, a.value]);
        stored[a.key] = a.value;
        for (const n of notices) n({ event: kCoreDomainChangesEvent, payload: { changes: { settings: [a.key] } } });
        return null;
      }
      if (cmd === 'list_llm_models_command') return models();
      throw { code: 'command_not_found', message: `Command ${cmd} not found` };
    },
    listen: (event, handler) => {
      if (event === kCoreDomainChangesEvent) notices.push(handler);
      return () => {};
    },
    emit() {},
  };
  setBridge(bridge);
  // Another window's write: stored and announced.
  const elsewhere = (key: string, value: string) => {
    stored[key] = value;
    for (const n of notices) n({ event: kCoreDomainChangesEvent, payload: { changes: { settings: [key] } } });
  };
  return { stored, writes, elsewhere };
}

const openAiPage = async () => (await openSettingsPage('ai')).host;

const fieldOf = (host: HTMLElement, id: string) => host.querySelector<HTMLInputElement>(`#${id}`)!;

// Types `text` key by key as a person does: the field keeps the focus, each
// key is one input event, and the page draws in between.
async function type(input: HTMLInputElement, text: string, between?: (typed: number) => void) {
  input.focus();
  for (let i = 1; i <= text.length; i++) {
    input.value = text.slice(0, i);
    input.dispatchEvent(new Event('input', { bubbles: true }));
    between?.(i);
    await settle();
  }
}

async function leave(input: HTMLInputElement) {
  input.blur();
  await settle();
}

const tier = (fields: Record<string, string>) => JSON.stringify({ ask_book_answer: { base_url: '', api_key: '', model: '', anthropic_compatible: false, ...fields } });

afterEach(() => {
  render(null, document.body);
  document.body.innerHTML = '';
  setBridge(null);
});

describe('the text fields of Settings → AI', () => {
  it.each([
    ['Base URL', 'settings-ai-base-url', 'llm.model.base_url', (v: string) => v],
    ['the answer model', 'settings-ai-answer-model', 'llm.feature_overrides.v1', (v: string) => tier({ model: v })],
    ['the answer base URL', 'settings-ai-answer-base-url', 'llm.feature_overrides.v1', (v: string) => tier({ base_url: v })],
  ])('%s keeps every key typed while stored values arrive, and is stored when left', async (_name, id, key, storedAs) => {
    const be = settingsBackEnd({ 'ai.enabled': '1', 'llm.model.base_url': 'https://old.example/v1', 'llm.feature_overrides.v1': tier({}) });
    const host = await openAiPage();
    const input = fieldOf(host, id);
    const text = 'http://127.0.0.1:8805/v1';
    // Halfway, a value of this setting arrives from elsewhere; the page
    // also draws for other settings' notices.
    await type(input, text, (typed) => {
      if (typed === 9) be.elsewhere(key, storedAs('https://other.example'));
      if (typed === 15) be.elsewhere('ai.enabled', '1');
    });
    expect(fieldOf(host, id).value).toBe(text);
    await leave(fieldOf(host, id));
    expect(be.stored[key]).toBe(storedAs(text));
    expect(fieldOf(host, id).value).toBe(text);
  });

  it('stores a typed key when the field is left, and shows it nowhere', async () => {
    const be = settingsBackEnd({ 'ai.enabled': '1', 'llm.model.api_key': '' });
    const host = await openAiPage();
    await type(fieldOf(host, 'settings-ai-key'), 'sk-typed-1234');
    expect(be.writes).toEqual([]);
    await leave(fieldOf(host, 'settings-ai-key'));
    expect(be.writes).toEqual([['llm.model.api_key', 'sk-typed-1234']]);
    expect(fieldOf(host, 'settings-ai-key').value).toBe('');
  });

  it('drops the model list error of a half-typed URL once the URL changes', async () => {
    let fail = true;
    settingsBackEnd({ 'ai.enabled': '1', 'llm.model.base_url': '' }, async () => {
      if (fail) throw { code: 'invalid_address', message: 'relative URL without a base' };
      return { models: [{ id: 'small' }] };
    });
    const host = await openAiPage();
    await type(fieldOf(host, 'settings-ai-base-url'), 'http:/');
    host.querySelector<HTMLButtonElement>('#settings-ai-load-models')!.click();
    await settle();
    expect(host.textContent).toContain('This is not a complete web address.');
    fail = false;
    await type(fieldOf(host, 'settings-ai-base-url'), 'http://127.0.0.1:8805/v1');
    expect(host.textContent).not.toContain('This is not a complete web address.');
    await leave(fieldOf(host, 'settings-ai-base-url'));
    expect(host.textContent).not.toContain('This is not a complete web address.');
  });
});

describe('the highlight palette', () => {
  it("stores a colour's new name once, as its field is left, not at each key typed", async () => {
    const theme = { schemaVersion: 11, themeMode: 'system', pageTurnMode: 'opacity', typography: { fontScale: 100, lineSpacing: 100, horizontalMargin: 50, verticalMargin: 50, font: { kind: 'classic' } }, appearances: {} };
    const palette = (name: string) => JSON.stringify({ version: 1, items: [{ id: 'c1', name: 'Yellow', color: '#F6D768' }, { id: 'c2', name, color: '#9AD0F5' }, { id: 'c3', name: 'Green', color: '#A8D8A0' }] });
    const be = settingsBackEnd({ 'reader.theme.v1': JSON.stringify(theme), 'reader.highlight_palette.v1': palette('Blue') });
    const host = (await openSettingsPage('reader')).host;
    const input = host.querySelectorAll<HTMLInputElement>('.palette-item .text-input')[1];
    await type(input, 'Sky blue', () => expect(be.writes).toEqual([]));
    await leave(input);
    expect(be.writes).toEqual([['reader.highlight_palette.v1', palette('Sky blue')]]);
    expect(host.querySelectorAll<HTMLInputElement>('.palette-item .text-input')[1].value).toBe('Sky blue');
  });
});

// The reading goal's two fields: an error shows by the field that caused
// it and is tied to it, so that a screen reader says it on that field.
describe('the reading goal', () => {
  let sent: unknown[] = [];
  async function goalPage() {
    sent = [];
    setBridge({
      async invoke(cmd, args) {
        if (cmd === 'get_settings_projection') return { entries: [{ key: 'reading.goal.v1', value: JSON.stringify({ daily_read_minutes: 30, yearly_finished_book_count: 12 }) }] };
        if (cmd === 'update_reading_goal_settings') {
          const goal = (args as { settings: { daily_read_minutes: number } }).settings;
          sent.push(goal);
          if (goal.daily_read_minutes > 1440) throw { code: 'settings_reading_goal_daily_out_of_range', message: 'out of range', fields: { min: '0', max: '1440' } };
          return null;
        }
        throw { code: 'command_not_found', message: `Command ${cmd} not found` };
      },
      listen: () => () => {},
      emit() {},
    });
    return (await openSettingsPage('goal')).host;
  }
  // Each field: whether it is marked invalid, and the text of what describes it.
  const described = (host: HTMLElement, id: string) => {
    const input = fieldOf(host, id);
    const by = input.getAttribute('aria-describedby');
    return [input.getAttribute('aria-invalid') === 'true', by ? (host.querySelector(`#${by}`)?.textContent ?? `missing #${by}`) : null];
  };

  it.each([
    ['a daily goal that is no number', 'settings-goal-daily', 'ten', 'settings-goal-yearly'],
    ['a daily goal the back end refuses', 'settings-goal-daily', '5000', 'settings-goal-yearly'],
    ['a yearly goal that is no number', 'settings-goal-yearly', '1.5', 'settings-goal-daily'],
  ])('shows the error of %s by its field, tied to it', async (_, id, text, other) => {
    const host = await goalPage();
    const input = fieldOf(host, id);
    await type(input, text);
    await leave(input);
    const [invalid, error] = described(host, id);
    expect(invalid).toBe(true);
    expect(error).toMatch(/\S/);
    // Under the field's own row.
    expect(input.closest('.settings-row')?.querySelector('.settings-error')?.textContent).toBe(error);
    expect(described(host, other)).toEqual([false, null]);
    expect(host.querySelectorAll('.settings-error')).toHaveLength(1);
  });

  it('sends a goal once, as its field is left, not at each key typed', async () => {
    const host = await goalPage();
    const input = fieldOf(host, 'settings-goal-daily');
    input.select();
    await type(input, '45', () => expect(sent).toEqual([]));
    expect(input.value).toBe('45');
    await leave(input);
    expect(sent).toEqual([{ daily_read_minutes: 45, yearly_finished_book_count: 12 }]);
  });
});
