// The reader's layout settings as the renderer understands them: the
// weight offset steps, the text orientation, the page direction and the
// page-turn mode.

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

export type TextOrientation = 'horizontal' | 'vertical' | 'original';
export type PageDirectionSetting = 'ltr' | 'rtl' | 'original';
export type Direction = 'ltr' | 'rtl';

export const textOrientation = (value: unknown): TextOrientation => (value === 'horizontal' || value === 'vertical' ? value : 'original');
export const pageDirectionSetting = (value: unknown): PageDirectionSetting => (value === 'ltr' || value === 'rtl' ? value : 'original');

// The style each section gets for a text orientation setting.
export function orientationStyle(orientation: TextOrientation): string {
  const mode = (writingMode: string) => `html,body{writing-mode:${writingMode}!important;}`;
  if (orientation === 'horizontal') return `html{--brindlequay-page-direction:ltr!important;}${mode('horizontal-tb')}`;
  if (orientation === 'vertical') return mode('vertical-rl');
  return '';
}

// The direction a document's writing mode reads in.
export function writingModeDirection(writingMode: string, given: Direction): Direction {
  if (writingMode === 'vertical-rl' || writingMode === 'sideways-rl') return 'rtl';
  if (writingMode === 'vertical-lr' || writingMode === 'sideways-lr') return 'ltr';
  return given === 'rtl' ? 'rtl' : 'ltr';
}

// The direction pages turn in: a reflowable book follows its text
// orientation, a fixed-layout book the page direction setting.
export function resolvePageDirection(options: {
  ownDirection: Direction;
  orientation: TextOrientation;
  fixedLayout: boolean;
  renditionLayout?: string | null;
  setting: PageDirectionSetting;
}): Direction {
  const reflowable = !options.fixedLayout && options.renditionLayout !== 'pre-paginated';
  if (reflowable) {
    if (options.orientation === 'vertical') return 'rtl';
    if (options.orientation === 'horizontal') return 'ltr';
    return options.ownDirection;
  }
  return options.setting === 'original' ? options.ownDirection : options.setting;
}

export type PageTurnMode = 'curl' | 'opacity' | 'pan' | 'no' | 'disabled' | 'scroll';
const MODES: readonly PageTurnMode[] = ['curl', 'opacity', 'pan', 'no', 'disabled', 'scroll'];

export interface PageTurnResolution {
  selectedMode: PageTurnMode;
  effectiveMode: PageTurnMode;
  fixedLayout: boolean;
  renderMode: 'scrolled' | 'paginated';
  playbackMode: PageTurnMode;
  usesContinuousScroll: boolean;
  continuousScope: 'publication' | 'section' | null;
  scrollSectionGesture: { axis: 'block' } | null;
}

export function resolvePageTurnMode(chosen: unknown, fixedLayout: boolean, curlAvailable: boolean, fixedLayoutScroll: boolean): PageTurnResolution {
  const selectedMode = MODES.includes(chosen as PageTurnMode) ? (chosen as PageTurnMode) : 'opacity';
  let effectiveMode = selectedMode;
  if (selectedMode === 'curl' && !curlAvailable) effectiveMode = 'opacity';
  else if (selectedMode === 'scroll' && fixedLayout && !fixedLayoutScroll) effectiveMode = 'no';
  const continuous = effectiveMode === 'scroll';
  const playbackMode: PageTurnMode = effectiveMode === 'curl' || effectiveMode === 'scroll' ? 'opacity' : effectiveMode === 'disabled' ? 'no' : effectiveMode;
  const continuousScope = continuous ? (fixedLayout ? 'publication' : 'section') : null;
  return {
    selectedMode,
    effectiveMode,
    fixedLayout,
    renderMode: continuous ? 'scrolled' : 'paginated',
    playbackMode,
    usesContinuousScroll: continuous,
    continuousScope,
    scrollSectionGesture: continuousScope === 'section' ? { axis: 'block' } : null,
  };
}
