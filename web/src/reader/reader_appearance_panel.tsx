// The reader's appearance panel: theme, font, weight, size, line height,
// margins and columns of the open book, with the switch that keeps the
// changes to this book only.
import { useEffect, useRef } from 'preact/hooks';
import { t, type MessageKey } from '../i18n';
import type { UserFont } from '../ipc';
import type { AppearanceEntry, BookThemeState, FlagEntryId, NumberEntryId, ThemeFont } from './reader_appearance';
import { kTypographyRanges } from './typography_ranges';
import { radioTabIndex } from '../radio_group_keys';

const kModes = ['system', 'light', 'dark'] as const;
const kBuiltinFonts = ['classic', 'modern'] as const;

export interface AppearancePanelProps {
  state: BookThemeState;
  userFonts: UserFont[];
  error: string | null;
  onBookOnly: (on: boolean) => void;
  onChange: (entry: AppearanceEntry) => void;
  onReset: () => void;
  onClose: () => void;
}

interface RangeRow {
  id: NumberEntryId;
  member: string;
  label: MessageKey;
  min: number;
  max: number;
  step: number;
  fallback: number;
  shown: (v: number) => string;
}

const kRanges: RangeRow[] = [
  { id: 'typography.font_scale', member: 'fontScale', label: 'reader.appearance.size', ...kTypographyRanges.fontScale, shown: (v) => `${Math.round(v)}%` },
  { id: 'typography.font_weight_offset', member: 'fontWeightOffset', label: 'reader.appearance.weight', ...kTypographyRanges.fontWeightOffset, shown: (v) => (v > 0 ? `+${v}` : String(v)) },
  { id: 'typography.line_spacing', member: 'lineSpacing', label: 'reader.appearance.line_height', ...kTypographyRanges.lineSpacing, shown: (v) => `${v}%` },
  { id: 'typography.horizontal_margin', member: 'horizontalMargin', label: 'reader.appearance.margins', ...kTypographyRanges.horizontalMargin, shown: (v) => String(v) },
];

const kSwitches: Array<{ id: FlagEntryId; member: string; label: MessageKey }> = [
  { id: 'typography.double_column', member: 'doubleColumn', label: 'reader.appearance.two_pages' },
  { id: 'typography.original_font_priority', member: 'originalFontPriority', label: 'reader.appearance.book_fonts' },
  { id: 'typography.auto_invert_text_color', member: 'autoInvertTextColor', label: 'reader.appearance.theme_colours' },
];

function fontValue(font: ThemeFont): string {
  return font.kind === 'custom' ? `user:${font.localFontId ?? ''}` : font.kind;
}

export function AppearancePanel(p: AppearancePanelProps) {
  const theme = p.state.followsGlobal ? p.state.globalTheme : p.state.bookTheme;
  const font = theme.typography.font;
  // The panel takes the focus as it opens, on its first control.
  const body = useRef<HTMLDivElement>(null);
  useEffect(() => body.current?.querySelector<HTMLElement>('input, select, button')?.focus(), []);
  const bookFontsFirst = theme.typography.originalFontPriority !== false;
  const pickFont = (value: string) =>
    p.onChange({ id: 'typography.font', value: value.startsWith('user:') ? { ...font, kind: 'custom', localFontId: value.slice(5) } : { ...font, kind: value } });
  return (
    <aside class="reader-panel reader-appearance" aria-label={t('reader.appearance')} onKeyDown={(e) => e.key === 'Escape' && p.onClose()}>
      <header class="reader-panel-head">
        <h2>{t('reader.appearance')}</h2>
        <button type="button" class="icon-button" aria-label={t('reader.panel.close')} title={t('reader.panel.close')} onClick={p.onClose}>
          <span class="icon-dismiss" />
        </button>
      </header>
      <div ref={body} class="reader-appearance-body">
        <label class="reader-appearance-switch">
          <input type="checkbox" id="reader-appearance-book-only" checked={!p.state.followsGlobal} onChange={(e) => p.onBookOnly((e.target as HTMLInputElement).checked)} />
          <span>{t('reader.appearance.book_only')}</span>
        </label>
        <p class="reader-appearance-hint">{t('reader.appearance.book_only_hint')}</p>
        <div class="reader-appearance-row">
          <span>{t('reader.appearance.theme')}</span>
          <div class="segmented" role="radiogroup" aria-label={t('reader.appearance.theme')}>
            {kModes.map((mode, i) => (
              <button type="button" role="radio" data-value={mode} aria-checked={(kModes as readonly string[]).includes(theme.themeMode) ? theme.themeMode === mode : mode === 'system'} tabIndex={radioTabIndex(i, kModes.indexOf(theme.themeMode as never))} onClick={() => p.onChange({ id: 'theme_mode', value: mode })}>
                {t(`settings.theme.${mode}` as MessageKey)}
              </button>
            ))}
          </div>
        </div>
        <label class="reader-appearance-row" for="reader-appearance-font">
          <span>{t('reader.appearance.font')}</span>
          <select
            id="reader-appearance-font"
            class="button"
            value={fontValue(font)}
            aria-describedby={bookFontsFirst ? 'reader-appearance-font-hint' : undefined}
            onChange={(e) => pickFont((e.target as HTMLSelectElement).value)}
          >
            {kBuiltinFonts.map((kind) => (
              <option value={kind}>{t(`settings.font.${kind}` as MessageKey)}</option>
            ))}
            {p.userFonts.map((f) => (
              <option value={`user:${f.id}`}>{f.displayName}</option>
            ))}
          </select>
        </label>
        {/* A book that brings its own fonts keeps them while the switch
            below is on, whatever font is chosen here. */}
        {bookFontsFirst && (
          <p class="reader-appearance-hint" id="reader-appearance-font-hint">
            {t('reader.appearance.font_book_fonts_hint')}
          </p>
        )}
        {kRanges.map((r) => {
          const raw = theme.typography[r.member];
          const value = typeof raw === 'number' && Number.isFinite(raw) ? raw : r.fallback;
          const id = `reader-appearance-${r.member}`;
          return (
            // The slider is named by its label alone and says its value as
            // shown beside it, not the label, the number and the value.
            <label class="reader-appearance-row" for={id}>
              <span id={`${id}-name`}>{t(r.label)}</span>
              <input id={id} type="range" min={r.min} max={r.max} step={r.step} value={value} aria-labelledby={`${id}-name`} aria-valuetext={r.shown(value)} onChange={(e) => p.onChange({ id: r.id, value: Number((e.target as HTMLInputElement).value) })} />
              <span class="reader-appearance-value" aria-hidden="true">
                {r.shown(value)}
              </span>
            </label>
          );
        })}
        {kSwitches.map((w) => (
          <label class="reader-appearance-switch">
            <input type="checkbox" id={`reader-appearance-${w.member}`} checked={theme.typography[w.member] !== false} onChange={(e) => p.onChange({ id: w.id, value: (e.target as HTMLInputElement).checked })} />
            <span>{t(w.label)}</span>
          </label>
        ))}
        {p.state.hasOverrides && (
          <button type="button" class="button" onClick={p.onReset}>
            {t('reader.appearance.reset')}
          </button>
        )}
        {p.error && (
          <p class="reader-error" role="alert">
            {p.error}
          </p>
        )}
      </div>
    </aside>
  );
}
