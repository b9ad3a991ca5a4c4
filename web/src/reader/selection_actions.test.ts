import { describe, expect, it } from 'vitest';
import { availableActions, runSelectionAction, webLookupURL } from './selection_actions';

const selection = { bookUuid: 'b1', cfi: 'epubcfi(/6/4!/4/2,/1:0,/1:5)', text: 'tide  and\nquay', chapter: 'One', anchor: { x: 10.5, top: 20, bottom: 40 } };

function context() {
  const calls: Array<[string, unknown]> = [];
  const copied: string[] = [];
  return {
    calls,
    copied,
    value: {
      call: async (cmd: string, args?: Record<string, unknown>) => void calls.push([cmd, args]),
      writeText: async (text: string) => void copied.push(text),
    },
  };
}

describe('the selection menu actions', () => {
  it.each([
    [['copy', 'note', 'web'], [], ['copy', 'web']],
    [['copy', 'note', 'web'], ['note'], ['copy', 'note', 'web']],
    [['note', 'web'], ['note'], ['note', 'web']],
    [['ask', 'concept', 'system'], ['note'], ['system']],
    [[], ['note'], []],
  ])('of the plan %j, with %j carried out by the page, the menu shows %j', (plan, own, shown) => {
    expect(availableActions(plan, own)).toEqual(shown);
  });

  it.each([
    ['copy', [], ['tide  and\nquay']],
    ['web', [['plugin:opener|open_url', { url: 'https://duckduckgo.com/?q=tide%20and%20quay' }]], []],
    ['system', [['show_system_definition', { term: 'tide  and\nquay', x: 10.5, y: 40, fontSize: 16 }]], []],
    ['note', [], []],
  ])('%s calls %j and copies %j', async (id, calls, copied) => {
    const c = context();
    await runSelectionAction(id, selection, c.value);
    expect(c.calls).toEqual(calls);
    expect(c.copied).toEqual(copied);
  });

  it.each([
    ['web', { code: 'no_browser', message: 'cannot open https://duckduckgo.com/?q=tide%20and%20quay: No application is registered' }, 'Look up did not work. No web browser could be started for it. Choose a default web browser in the system settings, then try again.'],
    ['copy', new Error('Write permission denied.'), 'Copy did not work. This did not work. Try again; if it fails again, the details are in the log.'],
  ])('a %s that fails comes back as the line the reader shows', async (id, failure, shown) => {
    const failing = {
      call: async () => {
        throw failure;
      },
      writeText: async () => {
        throw failure;
      },
    };
    await expect(runSelectionAction(id, selection, failing)).resolves.toBe(shown);
    await expect(runSelectionAction(id, selection, context().value)).resolves.toBeNull();
  });

  it('looks up at most 500 characters of the text on one line', () => {
    const url = new URL(webLookupURL(`a\n\n${'b'.repeat(600)}`));
    expect(url.origin).toBe('https://duckduckgo.com');
    expect(url.searchParams.get('q')).toBe(`a ${'b'.repeat(498)}`);
  });
});
