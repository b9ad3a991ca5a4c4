// The reader's side panels, its read-aloud bar, its page edges and its
// status start under the top bar, whose height grows where its controls go
// on in a second row (a narrow window, or large interface text): the bar's
// height is kept in the reader's --reader-top-height as it changes.
let observer: ResizeObserver | null = null;

// A ref for the top bar.
export function followTopBarHeight(bar: HTMLElement | null): void {
  observer?.disconnect();
  observer = null;
  const reader = bar?.parentElement;
  if (!bar || !reader) return;
  const keep = () => reader.style.setProperty('--reader-top-height', `${bar.getBoundingClientRect().height}px`);
  observer = new ResizeObserver(keep);
  observer.observe(bar);
  keep();
}
