// @vitest-environment happy-dom
// The reader's offer bar by keyboard: Escape, with the focus in the bar,
// gives its last answer (the one that puts the offer away) and goes no
// further, unless that answer is unavailable; other keys are left alone.
import { afterEach, describe, expect, it, vi } from 'vitest';
import { h, render } from 'preact';
import { OfferBar } from './offer_bar';

afterEach(() => {
  render(null, document.body);
  document.body.innerHTML = '';
});

function mount(awayDisabled: boolean) {
  const given: string[] = [];
  const reachedPage: string[] = [];
  document.addEventListener('keydown', (event) => reachedPage.push(event.key), { once: true });
  const root = document.createElement('div');
  document.body.append(root);
  render(
    h(OfferBar, {
      id: 'offer',
      label: 'Offer',
      takesFocus: true,
      answers: [
        { id: 'offer-take', label: 'Take', onClick: () => void given.push('take') },
        { id: 'offer-away', label: 'Not now', onClick: () => void given.push('away'), disabled: awayDisabled },
      ],
      children: 'An offer.',
    }),
    root,
  );
  return { given, reachedPage };
}

describe('the offer bar by keyboard', () => {
  it.each([
    ['Escape puts it away', 'Escape', false, ['away'], []],
    ['Escape does nothing while putting it away is unavailable', 'Escape', true, [], ['Escape']],
    ['another key is left to the page', 'ArrowRight', false, [], ['ArrowRight']],
  ])('%s', async (_, key, awayDisabled, given, reachedPage) => {
    const page = mount(awayDisabled);
    await vi.waitFor(() => expect(document.activeElement?.id).toBe('offer-take'), { timeout: 5_000, interval: 5 });
    const focused = document.activeElement as HTMLElement;
    focused.dispatchEvent(new KeyboardEvent('keydown', { key, bubbles: true, cancelable: true }));
    expect(page.given).toEqual(given);
    expect(page.reachedPage).toEqual(reachedPage);
  });
});
