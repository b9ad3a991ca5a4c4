import { describe, expect, it } from 'vitest';
import { ModelList, needsPlainHttpConfirmation, readAnswerTier, writeAnswerTier, type ModelListState } from './ai_settings';
import { CommandError } from '../ipc';

function harness(replies: Array<() => Promise<unknown>>) {
  const calls: unknown[] = [];
  const states: ModelListState[] = [];
  const list = new ModelList(
    (_cmd, args) => {
      calls.push(args);
      return replies.shift()!();
    },
    (s) => states.push(s),
  );
  return { list, calls, states };
}

describe('the model list of the AI settings', () => {
  it('sends only the typed values that are not blank', async () => {
    const h = harness([async () => ({ models: [{ id: 'small' }, { id: 'large' }] })]);
    await h.list.load(' http://127.0.0.1:9/v1 ', '  ', 'anthropic');
    expect(h.calls).toEqual([{ request: { base_url: 'http://127.0.0.1:9/v1', protocol: 'anthropic' } }]);
    expect(h.states.at(-1)).toEqual({ loading: false, models: ['small', 'large'], error: null });
  });

  it('shows the error of the service, and a late answer of an older request never wins', async () => {
    let releaseOld: (v: unknown) => void = () => {};
    const h = harness([
      () => new Promise((resolve) => (releaseOld = resolve)),
      async () => {
        throw new CommandError('list_llm_models_command', 'llm request failed: 401 invalid api key', 'model_key_rejected', { http_status: '401' });
      },
    ]);
    const old = h.list.load('https://old.example', '', '');
    await h.list.load('https://new.example', 'sk-bad', '');
    releaseOld({ models: [{ id: 'stale' }] });
    await old;
    expect(h.states.at(-1)).toEqual({ loading: false, models: [], error: 'The model service refused the key. Check the key and try again.' });
  });
});

describe('needsPlainHttpConfirmation', () => {
  it('asks only for plain http to another computer', () => {
    const cases: Array<[string, boolean]> = [
      ['https://api.example.com/v1', false],
      ['http://127.0.0.1:8080/v1', false],
      ['http://localhost:11434/v1', false],
      ['http://[::1]:8080/v1', false],
      ['  HTTP://127.1.2.3/v1', false],
      ['http://192.168.1.20:8080/v1', true],
      ['http://10.0.0.5/v1', true],
      ['http://models.example.com/v1', true],
      ['http://user@127.0.0.1.example.com/v1', true],
      ['', false],
    ];
    for (const [url, expected] of cases) expect(needsPlainHttpConfirmation(url), url).toBe(expected);
  });
});

describe('the answer tier in the feature overrides', () => {
  const others = '{"note_title":{"base_url":"","api_key":"","model":"tiny","anthropic_compatible":false}}';

  it('adds, changes and removes only the answer entry, keeping the others and name order', () => {
    const added = writeAnswerTier(others, { base_url: ' https://big.example/v1 ', api_key: '', model: 'large ' });
    expect(JSON.parse(added)).toEqual({
      ask_book_answer: { base_url: 'https://big.example/v1', api_key: '', model: 'large', anthropic_compatible: false },
      note_title: { base_url: '', api_key: '', model: 'tiny', anthropic_compatible: false },
    });
    expect(Object.keys(JSON.parse(added))).toEqual(['ask_book_answer', 'note_title']);
    expect(readAnswerTier(added)).toEqual({ base_url: 'https://big.example/v1', api_key: '', model: 'large' });
    expect(JSON.parse(writeAnswerTier(added, null))).toEqual(JSON.parse(others));
  });

  it('keeps the protocol of an entry it rewrites', () => {
    const stored = '{"ask_book_answer":{"base_url":"","api_key":"k","model":"m","anthropic_compatible":true,"protocol":"anthropic"}}';
    const next = JSON.parse(writeAnswerTier(stored, { base_url: '', api_key: 'k', model: 'm2' }));
    expect(next.ask_book_answer).toEqual({ base_url: '', api_key: 'k', model: 'm2', anthropic_compatible: true, protocol: 'anthropic' });
  });

  it('reads no tier from a missing, empty or unreadable value', () => {
    for (const text of [undefined, '', '{}', 'not json', '[]', others]) expect(readAnswerTier(text), String(text)).toBeNull();
  });
});
