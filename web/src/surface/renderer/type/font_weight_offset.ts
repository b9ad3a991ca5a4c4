// The weight offset the reader sets, as the renderer applies it: snapped to
// the steps of the Appearance panel's slider.

// The weight offsets the Appearance panel's slider sets (its grid in
// typography_ranges.ts).
const kFontWeightOffsetSteps = [-300, -200, -100, 0, 100, 200, 300];

// The nearest weight offset step; the larger one on a tie.
export function snapFontWeightOffset(value: unknown): number {
  const n = typeof value === 'number' ? value : Number.NaN;
  if (!Number.isFinite(n)) return 0;
  const clamped = Math.min(300, Math.max(-300, n));
  let best = 0;
  for (const step of kFontWeightOffsetSteps) {
    const d = Math.abs(step - clamped);
    const bestD = Math.abs(best - clamped);
    if (d < bestD || (d === bestD && step > best)) best = step;
  }
  return best;
}
