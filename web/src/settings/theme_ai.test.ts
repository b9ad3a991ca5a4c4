import { afterEach, describe, expect, it } from 'vitest';
import { setLanguage } from '../i18n';
import type { PackageDraft } from './reader_themes_model';
import { ThemeAi, themeAiMessage } from './theme_ai';
import { draftPreviewDocument } from './theme_preview';
import { CommandError } from '../ipc';

const draft = (token: string, commonCss = ''): PackageDraft =>
  ({
    token,
    manifest: { formatVersion: 1, id: 'p', name: 'P', styles: { common: 'common.css', light: null, dark: null }, resources: [], fontAliases: [], policy: { owns: [], fontScale: 'reader', publicationFonts: 'reader' }, presentation: { overrides: {} } },
    commonCss,
    lightCss: null,
    darkCss: null,
    fontNames: {},
  }) as PackageDraft;

afterEach(() => setLanguage('en'));

describe('themeAiMessage', () => {
  const refusal = (code: string, message: string, fields: Record<string, unknown> = {}) => new CommandError('generate_theme_ai', message, code, fields);
  it.each([
    [refusal('theme_ai.stopped', 'theme_ai.stopped'), 'The change was stopped.'],
    [refusal('theme_ai.limit', 'theme_ai.limit: …', { detail: 'The model did not finish within the tool budget' }), 'The model did not finish the change: The model did not finish within the tool budget'],
    [refusal('theme_ai.validation_failed', 'theme_ai.validation_failed: invalid theme', { detail: 'invalid theme' }), 'The model’s theme did not pass the checks: invalid theme'],
    [refusal('theme_ai.session_busy', 'theme_ai.session_busy'), 'A change is already being made to this draft.'],
    [refusal('model_key_rejected', 'llm request failed: 401 bad key', { http_status: '401' }), 'The model service refused the key. Check the key and try again.'],
    [refusal('unexpected', 'theme_ai.limit: a text that looks like a code'), 'This did not work. Try again; if it fails again, the details are in the log.'],
  ])('%o', (error, sentence) => {
    expect(themeAiMessage(error)).toBe(sentence);
  });

  it('gives the sentence in the interface language', () => {
    setLanguage('zh-Hans');
    expect(themeAiMessage(refusal('theme_ai.stopped', 'theme_ai.stopped'))).not.toContain('theme_ai');
  });
});

function harness(reply: (cmd: string, args: Record<string, unknown>) => Promise<unknown>) {
  const calls: Array<[string, Record<string, unknown>]> = [];
  let current: PackageDraft | null = draft('t1', 'body{}');
  let n = 0;
  const ai = new ThemeAi(
    (cmd, args) => {
      calls.push([cmd, args]);
      return reply(cmd, args);
    },
    () => current,
    (d) => (current = d),
    () => `r${++n}`,
  );
  return { ai, calls, draft: () => current, close: () => (current = null) };
}

describe('ThemeAi', () => {
  it('replaces the draft with the reply and shows the summary; one session per draft', async () => {
    const h = harness(async (cmd, args) => (cmd === 'open_theme_ai_session' ? 's1' : cmd === 'generate_theme_ai' ? { draft: { ...((args.request as { draft: PackageDraft }).draft), commonCss: 'body{background:#f4ecd8}' }, summary: 'Warm sepia' } : null));
    h.ai.setPrompt('warm sepia, larger headings');
    await h.ai.generate();
    expect(h.draft()?.commonCss).toBe('body{background:#f4ecd8}');
    expect(h.ai.ui.get().summary).toBe('Warm sepia');
    const request = h.calls[1][1].request as Record<string, unknown>;
    expect([request.sessionId, request.requestId, request.prompt, request.locale]).toEqual(['s1', 'r1', 'warm sepia, larger headings', 'en']);
    await h.ai.generate();
    expect(h.calls.filter(([c]) => c === 'open_theme_ai_session')).toHaveLength(1);
    await h.ai.close();
    expect(h.calls.at(-1)).toEqual(['stop_theme_ai_session', { sessionId: 's1', close: true }]);
  });

  it('leaves the draft as it was when the run fails or is stopped', async () => {
    let finish: (e: Error) => void = () => {};
    const h = harness((cmd) => (cmd === 'open_theme_ai_session' ? Promise.resolve('s1') : cmd === 'generate_theme_ai' ? new Promise((_, reject) => (finish = reject)) : Promise.resolve(null)));
    const before = h.draft();
    const run = h.ai.generate();
    await new Promise((r) => setTimeout(r, 0));
    expect(h.ai.ui.get().running).toBe(true);
    await h.ai.stop();
    expect(h.calls.at(-1)).toEqual(['stop_theme_ai_session', { sessionId: 's1', close: false, requestId: 'r1' }]);
    finish(new CommandError('generate_theme_ai', 'theme_ai.stopped', 'theme_ai.stopped'));
    await run;
    expect(h.draft()).toBe(before);
    expect(h.ai.ui.get()).toMatchObject({ running: false, error: 'The change was stopped.' });
  });

  it('drops a reply that comes after the draft was closed', async () => {
    let finish: (v: unknown) => void = () => {};
    const h = harness((cmd) => (cmd === 'open_theme_ai_session' ? Promise.resolve('s1') : cmd === 'generate_theme_ai' ? new Promise((resolve) => (finish = resolve)) : Promise.resolve(null)));
    const run = h.ai.generate();
    await new Promise((r) => setTimeout(r, 0));
    h.close();
    finish({ draft: draft('t1', 'late'), summary: 'late' });
    await run;
    expect(h.draft()).toBeNull();
  });
});

describe('draftPreviewDocument', () => {
  it('keeps the stylesheet inside its element and the page from loading anything', () => {
    const html = draftPreviewDocument(draft('t', 'h1{font-size:2em}</style><script>alert(1)</script>'), 'T<b>', 'x');
    // The only closing tags are the page's own two.
    expect(html.match(/<\/style/gi)).toHaveLength(2);
    expect(html).toContain("default-src 'none'");
    expect(html).toContain('<h1>T&lt;b&gt;</h1>');
  });
});
