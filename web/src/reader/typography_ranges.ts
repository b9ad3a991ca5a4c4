// The ranges of the typography values the reader's sliders set (the
// Appearance panel's and the settings page's alike), within the bounds the
// back end clamps a theme's values to. Each step keeps the value's default
// on the slider's grid, so the slider can always go back to it.
export interface TypographyRange {
  min: number;
  max: number;
  step: number;
  fallback: number;
}

export const kTypographyRanges = {
  fontScale: { min: 70, max: 250, step: 5, fallback: 100 },
  fontWeightOffset: { min: -300, max: 300, step: 100, fallback: 0 },
  lineSpacing: { min: 70, max: 200, step: 10, fallback: 100 },
  horizontalMargin: { min: 20, max: 124, step: 2, fallback: 50 },
  verticalMargin: { min: 20, max: 124, step: 2, fallback: 50 },
} as const satisfies Record<string, TypographyRange>;
