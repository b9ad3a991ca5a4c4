// Where a pop-up stands beside the thing it belongs to (a selection, a note's
// link): centred on it, on the preferred side when it fits there, on the
// other when only that fits, and always wholly inside the window.
export interface PopupAnchor {
  x: number;
  top: number;
  bottom: number;
}

export interface PopupSize {
  width: number;
  height: number;
}

export interface PopupPlace {
  left: number;
  top: number;
}

const clamp = (value: number, low: number, high: number) => Math.max(low, Math.min(high, value));

export function placeBeside(
  anchor: PopupAnchor,
  size: PopupSize,
  viewport: PopupSize,
  prefer: 'above' | 'below',
  gap = 8,
  margin = 8,
): PopupPlace {
  const left = clamp(anchor.x - size.width / 2, margin, Math.max(margin, viewport.width - margin - size.width));
  const above = anchor.top - gap - size.height;
  const below = anchor.bottom + gap;
  const fitsAbove = above >= margin;
  const fitsBelow = below + size.height <= viewport.height - margin;
  let onTop = prefer === 'above' ? fitsAbove || !fitsBelow : !fitsBelow && fitsAbove;
  // Fitting on neither side, it takes the roomier one.
  if (!fitsAbove && !fitsBelow) onTop = anchor.top > viewport.height - anchor.bottom;
  const top = clamp(onTop ? above : below, margin, Math.max(margin, viewport.height - margin - size.height));
  return { left, top };
}

// The selection menu: over the selection, where the hand expects it, unless
// the top of the page is too near or the menu does not fit there; then
// under it. It covers the selected line only when it fits on neither side.
export function placeSelectionMenu(anchor: PopupAnchor, size: PopupSize, viewport: PopupSize): PopupPlace {
  return placeBeside(anchor, size, viewport, anchor.top > 64 ? 'above' : 'below');
}
