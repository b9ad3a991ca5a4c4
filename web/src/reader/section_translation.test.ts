import { describe, expect, it } from 'vitest';
import type { ReaderTranslationProgress } from '../ipc';
import { t } from '../i18n';
import type { ErrorReply } from '../i18n/user_errors';
import { SectionTranslation, translationSetOf, type SectionSource, type SectionTranslationView } from './section_translation';
import { failureReason, kTranslateTargetKey, storedTranslateTarget } from './translation_controls';

const source = (texts: string[], sectionIndex = 2): SectionSource => ({
  bookUuid: 'book-1',
  sourceRevision: 'rev',
  targetLocale: 'zh-Hans',
  sectionIndex,
  href: 'ch2.xhtml',
  title: 'Title',
  author: null,
  items: texts.map((text, i) => ({ blockIndex: i * 2, text, previousText: texts[i - 1] ?? null, nextText: texts[i + 1] ?? null })),
});

// A back end whose section command waits until the test ends it, sending
// progress events in between.
function backEnd() {
  const calls: Array<{ cmd: string; args: Record<string, unknown> }> = [];
  const handlers = new Set<(p: ReaderTranslationProgress) => void>();
  let settle: { resolve: (v: unknown) => void; reject: (e: Error) => void } | null = null;
  const views: SectionTranslationView[] = [];
  let n = 0;
  const tr = new SectionTranslation(
    (cmd, args) => {
      calls.push({ cmd, args });
      return new Promise((resolve, reject) => (settle = { resolve, reject }));
    },
    (handler) => {
      handlers.add(handler);
      return () => handlers.delete(handler);
    },
    (view) => views.push(view),
    () => `token-${++n}`,
  );
  const emit = (p: Partial<ReaderTranslationProgress>) => handlers.forEach((h) => h({ progress_token: `token-${n}`, completed_blocks: 0, total_blocks: 0, ...p }));
  return { tr, calls, views, emit, handlers, settle: () => settle! };
}

const summary = (view: SectionTranslationView) =>
  view.blocks.map((b) => `${b.blockIndex}:${b.status}:${b.translation ?? b.error?.message ?? ''}`);

describe('SectionTranslation', () => {
  it('sends the section with its token and shows each batch as its event arrives', async () => {
    const b = backEnd();
    const run = b.tr.translate(source(['One', 'Two', 'Three']));
    expect(b.calls[0].cmd).toBe('translate_reader_section_command');
    expect(b.calls[0].args.progressToken).toBe('token-1');
    const request = b.calls[0].args.request as Record<string, unknown>;
    expect(request.section_index).toBe(2);
    expect(request.blocks).toEqual([
      { block_index: 0, source_text: 'One', previous_text: null, next_text: 'Two' },
      { block_index: 2, source_text: 'Two', previous_text: 'One', next_text: 'Three' },
      { block_index: 4, source_text: 'Three', previous_text: 'Two', next_text: null },
    ]);
    expect(summary(b.tr.current)).toEqual(['0:pending:', '2:pending:', '4:pending:']);

    b.emit({ completed_blocks: 0, total_blocks: 3 });
    b.emit({ completed_blocks: 2, total_blocks: 3, blocks: [{ uuid: 'u0', block_index: 0, translated_text: '一', status: 'done' }, { uuid: 'u2', block_index: 2, translated_text: '二', status: 'done' }] });
    expect(summary(b.tr.current)).toEqual(['0:done:一', '2:done:二', '4:pending:']);
    expect([b.tr.current.completed, b.tr.current.total]).toEqual([2, 3]);
    // Another run's token changes nothing.
    b.handlers.forEach((h) => h({ progress_token: 'other', completed_blocks: 3, total_blocks: 3, blocks: [{ uuid: 'x', block_index: 4, translated_text: 'no', status: 'done' }] }));
    expect(summary(b.tr.current)[2]).toBe('4:pending:');

    b.settle().resolve({ blocks: [{ uuid: 'u0', block_index: 0, translated_text: '一', status: 'done' }, { uuid: 'u2', block_index: 2, translated_text: '二', status: 'done' }, { uuid: 'u4', block_index: 4, translated_text: '三', status: 'done' }] });
    await run;
    expect(b.tr.current.phase).toBe('done');
    expect(summary(b.tr.current)).toEqual(['0:done:一', '2:done:二', '4:done:三']);
    expect(b.handlers.size).toBe(0);
  });

  it('keeps the stored blocks when the run fails and retries only what failed', async () => {
    const b = backEnd();
    const run = b.tr.translate(source(['One', 'Two', 'Three']));
    b.emit({ completed_blocks: 1, total_blocks: 3, blocks: [{ uuid: 'u0', block_index: 0, translated_text: '一', status: 'done' }] });
    b.emit({ completed_blocks: 2, total_blocks: 3, blocks: [{ uuid: 'u2', block_index: 2, translated_text: '', status: 'failed', error: { code: 'model_unavailable', message: 'HTTP 529', http_status: '529' } }] });
    b.settle().reject({ code: 'rate_limited', message: 'HTTP 429' });
    await run;
    expect(b.tr.current.phase).toBe('failed');
    expect(b.tr.current.error).toMatchObject({ code: 'rate_limited' });
    // The block with its own failure keeps it; the one left without a
    // result fails with the run.
    expect(summary(b.tr.current)).toEqual(['0:done:一', '2:failed:HTTP 529', '4:failed:HTTP 429']);
    expect(b.tr.current.blocks.map((x) => x.error?.code)).toEqual([undefined, 'model_unavailable', 'rate_limited']);
    expect(b.tr.current.blocks[1].error?.fields).toEqual({ http_status: '529' });
    expect(b.tr.failedCount()).toBe(2);

    const again = b.tr.retry();
    expect(summary(b.tr.current)).toEqual(['0:done:一', '2:pending:', '4:pending:']);
    expect(b.calls[1].args.progressToken).toBe('token-2');
    b.settle().resolve({ blocks: [{ uuid: 'u0', block_index: 0, translated_text: '一', status: 'done' }, { uuid: 'u2', block_index: 2, translated_text: '二', status: 'done' }, { uuid: 'u4', block_index: 4, translated_text: '三', status: 'done' }] });
    await again;
    expect(summary(b.tr.current)).toEqual(['0:done:一', '2:done:二', '4:done:三']);
  });

  it('drops the results of a run it has left for another section', async () => {
    const b = backEnd();
    const first = b.tr.translate(source(['One'], 1));
    const firstSettle = b.settle();
    const second = b.tr.translate(source(['Other'], 3));
    firstSettle.resolve({ blocks: [{ uuid: 'u', block_index: 0, translated_text: 'stale', status: 'done' }] });
    await first;
    expect(b.tr.current.sectionIndex).toBe(3);
    expect(summary(b.tr.current)).toEqual(['0:pending:']);
    b.settle().resolve({ blocks: [{ uuid: 'v', block_index: 0, translated_text: 'fresh', status: 'done' }] });
    await second;
    expect(summary(b.tr.current)).toEqual(['0:done:fresh']);
  });

  it('gives the surface done text, dimmed pending and failed blocks', () => {
    const set = translationSetOf(
      {
        sectionIndex: 4,
        targetLocale: 'zh-Hans',
        phase: 'running',
        completed: 1,
        total: 3,
        error: null,
        blocks: [
          { blockIndex: 0, status: 'done', translation: '一', uuid: 'u0', error: null },
          { blockIndex: 1, status: 'pending', translation: null, uuid: null, error: null },
          { blockIndex: 2, status: 'failed', translation: null, uuid: null, error: { code: 'unexpected', message: 'x', fields: {} } },
        ],
      },
      { pending: 'Translating…', failed: 'Not translated' },
    );
    expect(set.sectionIndex).toBe(4);
    expect(set.blocks).toEqual([
      { blockIndex: 0, uuid: 'u0', status: 'done', text: '一' },
      { blockIndex: 1, uuid: undefined, status: 'pending', text: 'Translating…' },
      { blockIndex: 2, uuid: undefined, status: 'failed', text: 'Not translated' },
    ]);
  });
});

describe('a failed block', () => {
  const view = (error: ErrorReply | null, runError: ErrorReply | null) => ({
    sectionIndex: 1,
    targetLocale: 'ja',
    phase: 'failed' as const,
    completed: 1,
    total: 1,
    error: runError,
    blocks: [{ blockIndex: 0, status: 'failed' as const, translation: null, uuid: null, error }],
  });
  const texts = { pending: 'Translating…', failed: t('reader.translate.failed_block'), failedWhy: (error: ErrorReply) => t('reader.translate.failed_block_why', { why: failureReason(error) }) };
  it.each([
    ['a rate limit of the block', { code: 'rate_limited', message: 'llm request failed: HTTP 429', fields: { http_status: '429' } }, null, 'Not translated. The service is refusing more requests for now. Wait a moment and try again. Retry from the top bar.'],
    ['words of a rate limit under no code of one', { code: 'unexpected', message: 'llm request failed: HTTP 429 Too Many Requests rate_limit_exceeded', fields: {} }, null, `Not translated. ${t('error.unexpected')} Retry from the top bar.`],
    ['the error of the run', null, { code: 'model_key_rejected', message: 'llm request failed: HTTP 401: invalid api key', fields: {} }, 'Not translated. The model service refused the key. Check the key and try again. Retry from the top bar.'],
    ['no known reason', null, null, 'Not translated. Retry from the top bar.'],
  ])('says why it failed: %s', (_what, error, runError, shown) => {
    expect(translationSetOf(view(error, runError), texts).blocks[0].text).toBe(shown);
  });
});

describe('the translation target', () => {
  const storageWith = (stored: string | null) => () => ({ getItem: (key: string) => (key === kTranslateTargetKey ? stored : null) });
  it.each([
    ['en', null, 'en'],
    ['zh-Hans', null, 'zh-Hans'],
    ['zh-TW', null, 'zh-TW'],
    ['de', null, 'de'],
    ['en', 'ja', 'ja'],
    ['zh-Hans', 'en', 'en'],
  ] as const)('with an interface in %s and %s stored is %s', (lang, stored, target) => {
    expect(storedTranslateTarget(storageWith(stored), lang)).toBe(target);
  });

  it('is the interface language when storage cannot be read', () => {
    const refused = () => {
      throw new Error('SecurityError');
    };
    expect(storedTranslateTarget(refused, 'fr')).toBe('fr');
  });
});
