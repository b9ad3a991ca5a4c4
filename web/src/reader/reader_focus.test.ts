// @vitest-environment happy-dom
import { h, render } from 'preact';
import { act } from 'preact/test-utils';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { useReaderFocus } from './reader_focus';

afterEach(() => render(null, document.body));

// A reader page with a control, whose book is READY, where FOCUS_BOOK is
// what gives the book the keys.
function Page({ ready, focusBook }: { ready: boolean; focusBook: () => void }) {
  useReaderFocus(false, false, { current: null }, ready, focusBook);
  return h('button', { type: 'button', id: 'control' }, 'Contents');
}

describe('the reader put in front again', () => {
  it.each([
    ['with the focus nowhere gives the book the focus', true, false, 1],
    ['leaves the focus on the control that has it', true, true, 0],
    ['with no book shown gives it to nothing', false, false, 0],
  ] as const)('%s', async (_, ready, onControl, calls) => {
    const focusBook = vi.fn();
    await act(() => render(h(Page, { ready, focusBook }), document.body));
    if (onControl) document.getElementById('control')!.focus();
    else (document.activeElement as HTMLElement | null)?.blur();
    focusBook.mockClear();
    document.dispatchEvent(new Event('visibilitychange'));
    expect(focusBook).toHaveBeenCalledTimes(calls);
  });
});
