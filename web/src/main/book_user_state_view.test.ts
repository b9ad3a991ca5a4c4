// @vitest-environment happy-dom
import { h, render } from 'preact';
import { act } from 'preact/test-utils';
import { afterEach, describe, expect, it } from 'vitest';
import { t } from '../i18n';
import { setBridge, type BookStats } from '../ipc';
import { BookUserState } from './book_user_state_view';

// Each user event is met by the page after the renders and effects of the
// one before, as a person's would be.
const settle = () => act(() => new Promise<void>((resolve) => setTimeout(resolve, 0)));

async function typeInto(field: HTMLInputElement | HTMLTextAreaElement, text: string) {
  field.value = text;
  field.dispatchEvent(new Event('input'));
  await settle();
}

// The section over a back end that stores what it is sent, as the detail
// sheet shows it: the reply becomes the shown stats.
function mount(initial: BookStats) {
  const root = document.createElement('div');
  document.body.append(root);
  const sent: Array<[string, unknown]> = [];
  let stats = initial;
  setBridge({
    invoke: async (cmd, args) => {
      sent.push([cmd, args]);
      const a = args as Record<string, unknown>;
      if (cmd === 'set_book_finished_state') stats = { ...stats, finished_at: a.isFinished ? new Date(2024, 2, 9).getTime() / 1000 : null };
      else stats = { ...stats, user_rating: (a.userRating as BookStats['user_rating']) ?? null, user_comment: a.userRating ? (a.userComment as string | null) : null };
      return stats;
    },
    listen: () => () => {},
    emit() {},
  });
  const draw = () => render(h(BookUserState, { uuid: 'b1', stats, onStats: (next: BookStats) => ((stats = next), draw()) }), root);
  act(draw);
  const button = (name: string) => Array.from(root.querySelectorAll('button')).find((b) => b.textContent?.trim() === name)!;
  return { root, sent, button, redraw: (next: BookStats) => ((stats = next), draw()) };
}

describe('the finished mark and review of the detail sheet', () => {
  afterEach(() => {
    setBridge(null);
    render(null, document.body);
    document.body.innerHTML = '';
  });

  it('marks the book finished and back with one button that keeps the focus', async () => {
    const { root, sent, button } = mount({ finished_at: null });
    const toggle = button(t('detail.finished.today'));
    toggle.focus();
    toggle.click();
    await settle();
    expect(sent).toEqual([['set_book_finished_state', { bookUuid: 'b1', isFinished: true, finishedLocalDate: null }]]);
    expect(toggle.textContent?.trim()).toBe(t('detail.finished.unmark'));
    expect(document.activeElement).toBe(toggle);
    expect(root.textContent).toContain(t('detail.finished.on', { date: new Intl.DateTimeFormat('en', { dateStyle: 'long' }).format(new Date(2024, 2, 9)) }));
    expect(root.querySelector<HTMLInputElement>('input[type=date]')!.value).toBe('2024-03-09');
    toggle.click();
    await settle();
    expect(root.textContent).toContain(t('detail.finished.not'));
    expect(document.activeElement).toBe(toggle);
  });

  it('shows a refused finished date under the finished mark, and a refused review under the review', async () => {
    const { root, sent, button } = mount({});
    const date = root.querySelector<HTMLInputElement>('input[type=date]')!;
    await typeInto(date, '2999-01-01');
    button(t('detail.finished.set_date')).click();
    await settle();
    expect(sent).toEqual([]);
    const finishedError = root.querySelector('[role=group] [role=alert]');
    expect(finishedError?.textContent).toBe(t('error.finished_date_in_future'));

    const comment = root.querySelector('textarea')!;
    await typeInto(comment, 'lovely');
    button(t('detail.review.save')).click();
    await settle();
    expect(sent).toEqual([]);
    const alerts = Array.from(root.querySelectorAll('[role=alert]'), (e) => e.textContent);
    expect(alerts).toEqual([t('detail.review.rating_needed')]);
    expect(root.querySelector('[role=group] [role=alert]')).toBeNull();
  });

  it('saves a grade chosen in the named group, and follows the stored review', async () => {
    const { root, sent, button, redraw } = mount({ user_rating: null, user_comment: null });
    const group = root.querySelector('fieldset')!;
    expect(group.querySelector('legend')?.textContent).toBe(t('detail.review'));
    const radios = Array.from(group.querySelectorAll<HTMLInputElement>('input[type=radio]'));
    expect(radios.map((r) => r.parentElement?.textContent?.trim())).toEqual([t('detail.review.good'), t('detail.review.average'), t('detail.review.bad')]);
    radios[0].click();
    await settle();
    const comment = root.querySelector('textarea')!;
    await typeInto(comment, ' a fine tale ');
    button(t('detail.review.save')).click();
    await settle();
    expect(sent).toEqual([['set_book_review', { bookUuid: 'b1', userRating: 'good', userComment: 'a fine tale' }]]);
    expect(comment.value).toBe('a fine tale');
    // Stored elsewhere (another device): the drafts follow.
    act(() => redraw({ user_rating: 'bad', user_comment: 'changed my mind' }));
    expect(radios[2].checked).toBe(true);
    expect(comment.value).toBe('changed my mind');
    button(t('detail.review.clear')).click();
    await settle();
    expect(sent[1]).toEqual(['set_book_review', { bookUuid: 'b1', userRating: null, userComment: null }]);
    expect(radios.some((r) => r.checked)).toBe(false);
    expect(comment.value).toBe('');
  });
});
