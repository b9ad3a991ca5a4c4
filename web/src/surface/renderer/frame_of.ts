// The frame element that shows a book's document, as the surface sees it.
// A book whose scripts run has its documents on another origin than the
// surface page: the document's own window answers `frameElement` for its
// own origin, which does not reach the page around it (null), so the frame
// is asked for through the surface's own getter, which reaches the frames
// below the page.
let frameElementGetter: (() => unknown) | undefined | null = null;

function ownGetter(): (() => unknown) | undefined {
  if (frameElementGetter === null) {
    const own = typeof window === 'undefined' ? undefined : (Object.getOwnPropertyDescriptor(window, 'frameElement') ?? Object.getOwnPropertyDescriptor(Window.prototype, 'frameElement'));
    frameElementGetter = own?.get;
  }
  return frameElementGetter;
}

export function frameOf(doc: Document | null | undefined): HTMLElement | null {
  const win = doc?.defaultView;
  if (!win) return null;
  const getter = ownGetter();
  try {
    return ((getter ? getter.call(win) : win.frameElement) as HTMLElement | null) ?? null;
  } catch {
    return (win.frameElement as HTMLElement | null) ?? null;
  }
}
