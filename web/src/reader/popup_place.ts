// Where a pop-up stands beside the thing it belongs to (a selection, a note's
// link): centred on it, on the preferred side when it fits there, on the
// other when only that fits (unless `flip` is off), and always wholly inside
// the window.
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
  flip = true,
): PopupPlace {
  const left = clamp(anchor.x - size.width / 2, margin, Math.max(margin, viewport.width - margin - size.width));
  const above = anchor.top - gap - size.height;
  const below = anchor.bottom + gap;
  const fitsAbove = above >= margin;
  const fitsBelow = below + size.height <= viewport.height - margin;
  let onTop = prefer === 'above' ? fitsAbove || !fitsBelow : !fitsBelow && fitsAbove;
  // Fitting on neither side, it takes the roomier one.
  if (!fitsAbove && !fitsBelow) onTop = anchor.top > viewport.height - anchor.bottom;
  // Without flipping the preferred side holds; the pop-up is only kept inside.
  if (!flip) onTop = prefer === 'above';
  const top = clamp(onTop ? above : below, margin, Math.max(margin, viewport.height - margin - size.height));
  return { left, top };
}
