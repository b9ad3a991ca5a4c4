// @vitest-environment happy-dom
import { h, render } from 'preact';
import { act } from 'preact/test-utils';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { ReaderNoticeLine, useReaderNotice, type ReaderNotice } from './reader_notice';

afterEach(() => {
  render(null, document.body);
  vi.useRealTimers();
});

describe('the reader notice line', () => {
  it('goes by itself after a while, while a lasting one stays until dismissed', async () => {
    vi.useFakeTimers();
    let notice: ReaderNotice | null = null;
    function Page() {
      notice = useReaderNotice();
      return h(ReaderNoticeLine, { notice });
    }
    await act(() => render(h(Page, {}), document.body));
    const line = () => document.querySelector('.reader-notice');
    await act(() => notice!.show('Exported'));
    expect(line()?.getAttribute('role')).toBe('status');
    await act(() => vi.advanceTimersByTime(5000));
    expect(line()).toBeNull();
    await act(() => notice!.showLasting('Could not open “gone.epub”.'));
    await act(() => vi.advanceTimersByTime(60_000));
    expect(line()?.getAttribute('role')).toBe('alert');
    expect(line()?.textContent).toContain('Could not open “gone.epub”.');
    await act(() => document.querySelector<HTMLButtonElement>('.reader-notice-dismiss')!.click());
    expect(line()).toBeNull();
  });
});
