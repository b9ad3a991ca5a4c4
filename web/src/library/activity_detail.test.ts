import { afterEach, describe, expect, it } from 'vitest';
import { en } from '../i18n/en';
import { kLanguages, setLanguage, translate, type MessageKey } from '../i18n';
import { sentKeyText } from '../i18n/user_errors';
import { activityDetailText } from './activity_detail';

// A row of the activity list says what its job's key says, in the interface
// language; a key no catalogue has (a newer version's, or back-end words
// where a key belongs, which may name a path) gives the general text of the
// job's state, and the key goes to the log.
describe('what an activity row says of its job', () => {
  afterEach(() => setLanguage('en'));

  const kPathWords = 'cannot read /home/ana/.local/share/brindlequay/incoming/3fa9.epub';
  const cases: ReadonlyArray<readonly [string, { kind: string; status: string; raw_status: string; detail: string }, MessageKey]> = [
    ['a failure the catalogues know', { kind: 'book_ingest', status: 'failed', raw_status: 'failed', detail: 'activity.import.error.truncated_archive' }, 'activity.import.error.truncated_archive'],
    ['an import failure of a newer key', { kind: 'book_ingest', status: 'failed', raw_status: 'failed', detail: 'activity.import.error.cloud_gone' }, 'activity.import.error.generic'],
    ['an import failure told in words', { kind: 'book_ingest', status: 'failed', raw_status: 'failed', detail: kPathWords }, 'activity.import.error.generic'],
    ['an indexing failure told in words', { kind: 'book_index', status: 'failed', raw_status: 'failed', detail: kPathWords }, 'activity.import.error.index'],
    ['an import under way of a newer key', { kind: 'book_ingest', status: 'processing', raw_status: 'ingesting', detail: 'activity.import.unpacking' }, 'activity.import.processing'],
    ['a book waiting to be indexed, of a newer key', { kind: 'book_index_rebuild', status: 'queued', raw_status: 'queued', detail: 'activity.search.paused' }, 'activity.search.waiting'],
    ['no key at all', { kind: 'book_ingest', status: 'queued', raw_status: 'queued', detail: '' }, 'activity.import.waiting'],
  ];

  it.each(cases)('%s', (_what, job, key) => {
    for (const lang of kLanguages) {
      setLanguage(lang);
      const logged: string[] = [];
      const shown = activityDetailText(job, (line) => logged.push(line));
      expect(shown, lang).toBe(translate(lang, key));
      if (lang !== 'en') expect(shown, `${lang} reads in English`).not.toBe(en[key]);
      expect(shown).not.toContain('/home/');
      expect(logged.length).toBe(job.detail === key ? 0 : 1);
    }
  });

  // The Sync page's lines take the same way: a line of a key no catalogue
  // has says that sync is under way, or that it failed.
  it('a Sync page line of a key no catalogue has', () => {
    setLanguage('de');
    expect(sentKeyText('activity.cloud.status_relocating', 'activity.cloud.syncing', () => {})).toBe(translate('de', 'activity.cloud.syncing'));
    expect(sentKeyText('activity.cloud.status_uploaded', 'activity.cloud.syncing', () => {})).toBe(translate('de', 'activity.cloud.status_uploaded'));
  });
});
