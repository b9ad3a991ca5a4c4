// The Settings view: a panel over the window with one page per section.
// Every control writes through the settings commands; what it shows is the
// value the back end last reported.
import { useEffect, useRef, useState } from 'preact/hooks';
import { t } from '../i18n';
import { useStore } from '../store';
import { settingsFocusTarget } from './settings_focus';
import { FontsPage } from './fonts_view';
import { AboutUpdatesPage } from './about_updates_view';
import { DataPage, MaintenancePage } from './data_maintenance_view';
import { DiagnosticsPage } from './diagnostics_view';
import { RestoreFromArchive } from './data_restore_view';
import { SyncPage } from './sync_view';
import { ReadAloudPage } from './read_aloud_settings_view';
import { Row, SavedField } from './settings_row';
import { kSections, type Section, type SettingsController } from './settings_controller';
import { CatalogSettingsPage } from './catalog_settings_view';
import { ReaderThemesPage } from './reader_themes_view';
import { DefaultCoverControls, kDefaultCoverKey } from './default_cover';
import { labelKey, languageChoices, sortLabelKey } from './settings_labels';
import { kProtocols, ModelList, needsPlainHttpConfirmation, readAnswerTier, writeAnswerTier, type AnswerTier, type ModelListState } from './ai_settings';
import { invoke } from '../ipc';
import {
  appThemeMode,
  encodeHighlightPalette,
  encodeLibrarySort,
  encodeTextMenu,
  headingPatternMode,
  highlightPalette,
  kAppThemeModes,
  kPaletteMax,
  kPaletteMin,
  kScrolledPageTurnMode,
  kSortFields,
  kTextMenuActions,
  librarySort,
  librarySortOfField,
  newPaletteId,
  readerTheme,
  readingGoal,
  setHighlightAsMenuItem,
  textMenu,
  toggleTextMenuAction,
  wholeNumber,
  type HeadingPatternMode,
  type PaletteItem,
  type ReaderThemeChange,
  type Values,
} from './settings_model';
import { kTypographyRanges, type TypographyRange } from '../reader/typography_ranges';
import { paletteColourName } from '../reader/reader_panels';
import { useInertBehind } from '../inert_behind';
import { escapeCloses } from '../part_focus';
import { moveRovingFocus } from '../reader/roving_focus';
import { radioTabIndex } from '../radio_group_keys';

// A slider's bounds and step from its value's range.
const range = ({ min, max, step }: TypographyRange) => ({ min, max, step });

type Props = { s: SettingsController };

// A row of buttons of which one is chosen.
function Choice<V extends string>({ label, options, value, name, describedBy, onPick }: { label: string; options: readonly V[]; value: V; name: string; describedBy?: string; onPick: (v: V) => void }) {
  return (
    <div class="segmented" role="radiogroup" aria-label={label} aria-describedby={describedBy}>
      {options.map((option, i) => (
        <button type="button" role="radio" aria-checked={option === value} tabIndex={radioTabIndex(i, options.indexOf(value))} data-value={option} onClick={() => option !== value && onPick(option)}>
          {t(labelKey(name, option))}
        </button>
      ))}
    </div>
  );
}

function Slider({ id, min, max, step, value, shown, onCommit }: { id: string; min: number; max: number; step: number; value: number; shown: string; onCommit: (v: number) => void }) {
  return (
    <span class="slider">
      <input
        id={id}
        type="range"
        min={min}
        max={max}
        step={step}
        value={value}
        aria-valuetext={shown}
        onChange={(e) => onCommit(Number((e.target as HTMLInputElement).value))}
      />
      <output for={id} aria-hidden="true">
        {shown}
      </output>
    </span>
  );
}

function AppearancePage({ s, values }: Props & { values: Values }) {
  const errors = s.ui.get().errors;
  return (
    <>
      <Row label={t('settings.appearance.theme')} error={errors['app.theme_mode']}>
        <Choice label={t('settings.appearance.theme')} name="theme" options={kAppThemeModes} value={appThemeMode(values)} onPick={(v) => void s.setValue('app.theme_mode', v)} />
      </Row>
      <Row label={t('settings.appearance.language')} htmlFor="settings-language" error={errors['app.language']}>
        <select id="settings-language" class="button" value={values['app.language'] ?? ''} onChange={(e) => void s.setValue('app.language', (e.target as HTMLSelectElement).value)}>
          {languageChoices().map(({ value, label }) => (
            <option value={value} lang={value || undefined}>
              {label}
            </option>
          ))}
        </select>
      </Row>
      <Row label={t('settings.appearance.hyphenation')} error={errors['reader.hyphenation']}>
        <label class="check">
          <input type="checkbox" checked={values['reader.hyphenation'] !== '0'} onChange={(e) => void s.setValue('reader.hyphenation', (e.target as HTMLInputElement).checked ? '1' : '0')} />
          {t('settings.appearance.hyphenation_hint')}
        </label>
      </Row>
    </>
  );
}

function PaletteEditor({ s, items }: Props & { items: PaletteItem[] }) {
  const save = (next: PaletteItem[]) => void s.setValue('reader.highlight_palette.v1', encodeHighlightPalette(next));
  const replace = (index: number, patch: Partial<PaletteItem>) => save(items.map((item, i) => (i === index ? { ...item, ...patch } : item)));
  const saveName = (index: number, name: string) => s.setValue('reader.highlight_palette.v1', encodeHighlightPalette(items.map((item, i) => (i === index ? { ...item, name } : item))));
  return (
    <div class="palette">
      {items.map((item, index) => (
        <div class="palette-item" key={item.id}>
          <input type="color" value={item.color.toLowerCase()} aria-label={t('settings.palette.color', { name: paletteColourName(item) })} onChange={(e) => replace(index, { color: (e.target as HTMLInputElement).value })} />
          {/* Stored when left or on Enter: the main page's onChange of a text field is called at each key, and each key was a write. */}
          <SavedField value={paletteColourName(item)} label={t('settings.palette.name', { name: paletteColourName(item) })} save={(name) => saveName(index, name)} />
          <button type="button" class="icon-button" disabled={items.length <= kPaletteMin} title={t('settings.palette.remove', { name: paletteColourName(item) })} aria-label={t('settings.palette.remove', { name: paletteColourName(item) })} onClick={() => save(items.filter((_, i) => i !== index))}>
            <span class="icon-delete" />
          </button>
        </div>
      ))}
      <div>
        <button type="button" class="button" disabled={items.length >= kPaletteMax} onClick={() => save([...items, { id: newPaletteId(items), name: t('settings.palette.new_name'), color: '#B39DDB' }])}>
          {t('settings.palette.add')}
        </button>
      </div>
    </div>
  );
}

function TextMenuEditor({ s, values }: Props & { values: Values }) {
  const menu = textMenu(values);
  const save = (next: typeof menu) => void s.setValue('reader.text_menu.v1', encodeTextMenu(next));
  return (
    <div class="text-menu">
      <div class="checks">
        {kTextMenuActions.map((action) => (
          <label class="check">
            <input
              type="checkbox"
              checked={menu.actions.includes(action)}
              disabled={action === 'copy' || (action === 'highlight' && !menu.highlightAsMenuItem)}
              aria-describedby="settings-text-menu-hint"
              onChange={(e) => save(toggleTextMenuAction(menu, action, (e.target as HTMLInputElement).checked))}
            />
            {t(labelKey('text_menu', action))}
          </label>
        ))}
      </div>
      <label class="check">
        <input type="checkbox" checked={menu.highlightAsMenuItem} onChange={(e) => save(setHighlightAsMenuItem(menu, (e.target as HTMLInputElement).checked))} />
        {t('settings.text_menu.highlight_as_item')}
      </label>
      <div class="settings-hint" id="settings-text-menu-hint">
        {t('settings.text_menu.hint')}
      </div>
    </div>
  );
}

function ReaderPage({ s, values }: Props & { values: Values }) {
  const theme = readerTheme(values);
  const errors = s.ui.get().errors;
  if (!theme) return <div class="status-line">{t('library.loading')}</div>;
  const change = (c: ReaderThemeChange) => void s.setReaderTheme(c);
  const typo = theme.typography;
  const modes = ['system', 'light', 'dark'] as const;
  const userFonts = useStore(s.fonts.ui).fonts;
  useEffect(() => void s.fonts.start(), []);
  const fonts = ['classic', 'modern'] as const;
  const fontValue = typo.font.kind === 'custom' ? `user:${String(typo.font.localFontId ?? '')}` : typo.font.kind;
  const pickFont = (value: string) => change(value.startsWith('user:') ? { kind: 'userFont', id: value.slice(5) } : { kind: 'fontKind', value });
  return (
    <>
      {errors['reader.theme.v1'] && (
        <div class="error-line settings-error" role="alert">
          {errors['reader.theme.v1']}
        </div>
      )}
      <Row label={t('settings.reader.theme')}>
        <Choice label={t('settings.reader.theme')} name="theme" options={modes} value={(modes as readonly string[]).includes(theme.themeMode) ? (theme.themeMode as (typeof modes)[number]) : 'system'} onPick={(v) => change({ kind: 'themeMode', value: v })} />
      </Row>
      <Row label={t('settings.reader.font')} htmlFor="settings-font">
        <select id="settings-font" class="button" value={fontValue} onChange={(e) => pickFont((e.target as HTMLSelectElement).value)}>
          {fonts.map((kind) => (
            <option value={kind}>{t(labelKey('font', kind))}</option>
          ))}
          {userFonts.map((font) => (
            <option value={`user:${font.id}`}>{font.displayName}</option>
          ))}
        </select>
      </Row>
      <Row label={t('settings.reader.size')} htmlFor="settings-font-size">
        <Slider id="settings-font-size" {...range(kTypographyRanges.fontScale)} value={typo.fontScale} shown={`${Math.round(typo.fontScale)}%`} onCommit={(v) => change({ kind: 'fontScale', value: v })} />
      </Row>
      <Row label={t('settings.reader.line_height')} htmlFor="settings-line-height">
        <Slider id="settings-line-height" {...range(kTypographyRanges.lineSpacing)} value={typo.lineSpacing} shown={`${typo.lineSpacing}%`} onCommit={(v) => change({ kind: 'lineSpacing', value: v })} />
      </Row>
      <Row label={t('settings.reader.margin_side')} htmlFor="settings-margin-side">
        <Slider id="settings-margin-side" {...range(kTypographyRanges.horizontalMargin)} value={typo.horizontalMargin} shown={String(typo.horizontalMargin)} onCommit={(v) => change({ kind: 'horizontalMargin', value: v })} />
      </Row>
      <Row label={t('settings.reader.margin_top')} htmlFor="settings-margin-top">
        <Slider id="settings-margin-top" {...range(kTypographyRanges.verticalMargin)} value={typo.verticalMargin} shown={String(typo.verticalMargin)} onCommit={(v) => change({ kind: 'verticalMargin', value: v })} />
      </Row>
      <Row label={t('settings.reader.layout')}>
        <Choice
          label={t('settings.reader.layout')}
          name="layout"
          options={['paginated', 'scrolled'] as const}
          value={theme.pageTurnMode === kScrolledPageTurnMode ? 'scrolled' : 'paginated'}
          onPick={(v) => change({ kind: 'layout', value: v })}
        />
      </Row>
      <Row label={t('settings.reader.scripts')} htmlFor="settings-book-scripts">
        <input id="settings-book-scripts" type="checkbox" checked={theme.allowJavaScript === true} onChange={(e) => change({ kind: 'allowJavaScript', value: (e.target as HTMLInputElement).checked })} />
      </Row>
      <Row label={t('settings.reader.palette')} error={errors['reader.highlight_palette.v1']}>
        <PaletteEditor s={s} items={highlightPalette(values)} />
      </Row>
      <Row label={t('settings.reader.text_menu')} error={errors['reader.text_menu.v1']}>
        <TextMenuEditor s={s} values={values} />
      </Row>
    </>
  );
}

function LibraryPage({ s, values }: Props & { values: Values }) {
  const sort = librarySort(values);
  const save = (next: typeof sort) => void s.setValue('library.sort.v1', encodeLibrarySort(next));
  return (
    <>
    <Row label={t('settings.library.sort')} htmlFor="settings-sort" error={s.ui.get().errors['library.sort.v1']}>
      <select id="settings-sort" class="button" value={sort.field} onChange={(e) => save(librarySortOfField((e.target as HTMLSelectElement).value as typeof sort.field))}>
        {kSortFields.map((field) => (
          <option value={field}>{t(sortLabelKey(field))}</option>
        ))}
      </select>
      <select
        class="button"
        aria-label={t('settings.library.order')}
        value={sort.field === 'manual' ? 'ascending' : sort.order}
        disabled={sort.field === 'manual'}
        onChange={(e) => save({ ...sort, order: (e.target as HTMLSelectElement).value as typeof sort.order })}
      >
        <option value="ascending">{t('library.order.asc')}</option>
        <option value="descending">{t('library.order.desc')}</option>
      </select>
    </Row>
    <Row label={t('settings.default_cover')} htmlFor="settings-default-cover" error={s.ui.get().errors[kDefaultCoverKey]}>
      <DefaultCoverControls values={values} save={(text) => void s.setValue(kDefaultCoverKey, text)} />
    </Row>
    </>
  );
}

// Text being edited over a stored value: it is dropped when the stored
// value changes, and kept through renders while the value stays.
function useDraft(stored: string): [string, (text: string) => void] {
  const [draft, setDraft] = useState({ base: stored, text: stored });
  return [draft.base === stored ? draft.text : stored, (text) => setDraft({ base: stored, text })];
}

// A number field that is sent when it is left or Enter is pressed, if its
// text changed; `error`: the id of the error shown about it, which marks it
// invalid. (Not on 'change': the main page runs with preact/compat, which
// makes a text field's onChange an input handler, and the goal was sent at
// each key, every number typed on the way refused or stored.)
function NumberField({ id, value, error, onCommit }: { id: string; value: number; error?: string; onCommit: (text: string) => void }) {
  const [text, setText] = useDraft(String(value));
  const commit = () => text !== String(value) && onCommit(text);
  return (
    <input
      id={id}
      class="text-input number-input"
      inputMode="numeric"
      value={text}
      aria-invalid={error ? 'true' : undefined}
      aria-describedby={error}
      onInput={(e) => setText((e.target as HTMLInputElement).value)}
      onBlur={commit}
      onKeyDown={(e) => e.key === 'Enter' && commit()}
    />
  );
}

function GoalPage({ s, values }: Props & { values: Values }) {
  const goal = readingGoal(values);
  // The field sent last, which the error is about, and the error found
  // here before anything was sent.
  const [sent, setSent] = useState<{ member: 'daily_read_minutes' | 'yearly_finished_book_count'; local: string | null } | null>(null);
  if (!goal) return <div class="status-line">{t('library.loading')}</div>;
  const commit = (member: 'daily_read_minutes' | 'yearly_finished_book_count', text: string) => {
    const n = wholeNumber(text);
    if (n === null) return setSent({ member, local: t('settings.goal.not_number') });
    setSent({ member, local: null });
    void s.setReadingGoal({ ...goal, [member]: n });
  };
  const error = sent?.local ?? s.ui.get().errors['reading.goal.v1'];
  // The error shows by the field that failed; one of no field sent here
  // (the back end's, from before) under the goal's last row.
  const at = error ? (sent?.member ?? 'yearly_finished_book_count') : null;
  const errorOf = (member: NonNullable<typeof at>, id: string) => (at === member ? { error, errorId: `${id}-error` } : {});
  return (
    <>
      <Row label={t('settings.goal.daily')} htmlFor="settings-goal-daily" {...errorOf('daily_read_minutes', 'settings-goal-daily')}>
        <NumberField id="settings-goal-daily" value={goal.daily_read_minutes} error={at === 'daily_read_minutes' && sent ? 'settings-goal-daily-error' : undefined} onCommit={(text) => commit('daily_read_minutes', text)} />
        <span class="settings-unit">{t('settings.goal.minutes_unit')}</span>
      </Row>
      <Row label={t('settings.goal.yearly')} htmlFor="settings-goal-yearly" {...errorOf('yearly_finished_book_count', 'settings-goal-yearly')}>
        <NumberField id="settings-goal-yearly" value={goal.yearly_finished_book_count} error={at === 'yearly_finished_book_count' && sent ? 'settings-goal-yearly-error' : undefined} onCommit={(text) => commit('yearly_finished_book_count', text)} />
        <span class="settings-unit">{t('settings.goal.books_unit')}</span>
      </Row>
    </>
  );
}

function ImportPage({ s, values }: Props & { values: Values }) {
  const key = 'import.text_heading_regex';
  const stored = values[key] ?? '';
  const storedMode = headingPatternMode(stored);
  // "My own pattern" may be chosen before any pattern is saved.
  const [mode, setMode] = useState<HeadingPatternMode>(storedMode);
  useEffect(() => setMode(storedMode), [storedMode]);
  const own = storedMode === 'own' ? stored : '';
  const [draft, setDraft] = useDraft(own);
  const error = s.ui.get().errors[key];
  const pick = (next: HeadingPatternMode) => {
    setMode(next);
    // The usual headings are what the back end keeps for a blank pattern.
    if (next === 'usual' && storedMode === 'own') void s.setValue(key, '');
  };
  return (
    <>
      <Row label={t('settings.import.heading_pattern')} error={mode === 'usual' ? error : undefined}>
        <Choice label={t('settings.import.heading_pattern')} name="import_headings" options={['usual', 'own'] as const} value={mode} describedBy={mode === 'usual' ? 'settings-usual-headings-hint' : undefined} onPick={pick} />
        {mode === 'usual' && (
          <div class="settings-hint" id="settings-usual-headings-hint">
            {t('settings.import.usual_hint')}
          </div>
        )}
      </Row>
      {mode === 'own' && (
        <Row label={t('settings.import.own_pattern')} htmlFor="settings-heading-pattern" error={error}>
          <div class="pattern-editor">
            <textarea
              id="settings-heading-pattern"
              class="text-input pattern-input"
              spellcheck={false}
              rows={3}
              value={draft}
              aria-invalid={error ? 'true' : undefined}
              aria-describedby="settings-heading-hint"
              onInput={(e) => setDraft((e.target as HTMLTextAreaElement).value)}
            />
            <div class="settings-hint" id="settings-heading-hint">
              {t('settings.import.heading_hint')}
            </div>
            <div class="dialog-actions">
              <button type="button" class="button" disabled={draft === own} onClick={() => setDraft(own)}>
                {t('settings.revert')}
              </button>
              <button type="button" class="button primary" id="settings-heading-save" disabled={draft === own || draft.trim() === ''} onClick={() => void s.setValue(key, draft)}>
                {t('settings.save')}
              </button>
            </div>
          </div>
        </Row>
      )}
    </>
  );
}

// The model service the AI features use. The key is never shown: what is
// typed is stored on Enter or on leaving the field, Remove deletes it from
// the keyring.
function AiPage({ s, values }: Props & { values: Values }) {
  const errors = s.ui.get().errors;
  const storedKey = values['llm.model.api_key'] ?? '';
  const storedUrl = values['llm.model.base_url'] ?? '';
  const [baseUrl, setBaseUrl] = useState(storedUrl);
  const [typedKey, setTypedKey] = useState('');
  const [models, setModels] = useState<ModelListState>({ loading: false, models: [], error: null });
  const list = useRef<ModelList | null>(null);
  list.current ??= new ModelList((cmd, args) => invoke(cmd, args), setModels);
  const protocol = values['llm.model.protocol'] ?? '';
  const model = values['llm.model.model'] ?? '';
  // An error of the list belongs to the connection it was asked for.
  useEffect(() => list.current?.connectionChanged(), [baseUrl, typedKey, protocol, storedKey]);
  const check = (key: string, label: string) => (
    <label class="check">
      <input type="checkbox" checked={values[key] === '1'} onChange={(e) => void s.setValue(key, (e.target as HTMLInputElement).checked ? '1' : '0')} />
      {label}
    </label>
  );
  return (
    <>
      <Row label={t('settings.ai.enabled')} error={errors['ai.enabled']}>
        {check('ai.enabled', t('settings.ai.enabled_hint'))}
      </Row>
      <Row label={t('settings.ai.base_url')} htmlFor="settings-ai-base-url" error={errors['llm.model.base_url']}>
        <SavedField id="settings-ai-base-url" value={storedUrl} placeholder="https://api.example.com/v1" save={(text) => s.saveField('llm.model.base_url', text)} onEdit={setBaseUrl} />
      </Row>
      {needsPlainHttpConfirmation(baseUrl) && (
        // Only this computer gets a key over plain http unless the user
        // confirms that the server is on a private network.
        <Row label={t('settings.ai.private_http')} error={errors['llm.private_http_confirmed']}>
          {check('llm.private_http_confirmed', t('settings.ai.private_http_hint'))}
        </Row>
      )}
      <Row label={t('settings.ai.protocol')} htmlFor="settings-ai-protocol" error={errors['llm.model.protocol']}>
        <select id="settings-ai-protocol" class="button" value={protocol} onChange={(e) => void s.setValue('llm.model.protocol', (e.target as HTMLSelectElement).value)}>
          {kProtocols.map((p) => (
            <option value={p}>{t(labelKey('ai.protocol', p))}</option>
          ))}
        </select>
      </Row>
      <Row label={t('settings.ai.api_key')} htmlFor="settings-ai-key" error={errors['llm.model.api_key']}>
        <SavedField
          id="settings-ai-key"
          type="password"
          blank
          value={storedKey}
          placeholder={storedKey ? '••••••••' : t('settings.ai.api_key_none')}
          save={(text) => s.saveField('llm.model.api_key', text)}
          onEdit={setTypedKey}
        />
        <button type="button" class="button" disabled={!storedKey} onClick={() => void s.setValue('llm.model.api_key', '')}>
          {t('settings.ai.api_key_remove')}
        </button>
      </Row>
      <Row label={t('settings.ai.model')} htmlFor="settings-ai-model" error={errors['llm.model.model'] ?? models.error ?? undefined}>
        <select id="settings-ai-model" class="button" value={model} onChange={(e) => void s.setValue('llm.model.model', (e.target as HTMLSelectElement).value)}>
          {[...new Set([model, ...models.models])].map((m) => (
            <option value={m}>{m || t('settings.ai.model_none')}</option>
          ))}
        </select>
        <button type="button" class="button" id="settings-ai-load-models" disabled={models.loading} onClick={() => void list.current?.load(baseUrl, typedKey, protocol)}>
          {models.loading ? t('settings.ai.models_loading') : t('settings.ai.models_load')}
        </button>
      </Row>
      <AnswerTierRows s={s} values={values} />
      <Row label={t('settings.ai.profile')} error={errors['profile.auto_build_opt_in']}>
        {check('profile.auto_build_opt_in', t('settings.ai.profile_hint'))}
      </Row>
    </>
  );
}

// The answer model, when the user wants ask-the-book answers from another
// model than the rest: its blank fields use the main service's values. The
// key is masked like the main one and stored only in the keyring.
function AnswerTierRows({ s, values }: Props & { values: Values }) {
  const errors = s.ui.get().errors;
  const overrides = values['llm.feature_overrides.v1'];
  const tier = readAnswerTier(overrides);
  const key = 'llm.feature_overrides.v1';
  // Each field writes over the overrides as they are stored when it saves.
  const save = (next: (tier: AnswerTier) => AnswerTier | null) => {
    const now = s.ui.get().values[key];
    const current = readAnswerTier(now);
    return s.saveField(key, writeAnswerTier(now, current ? next(current) : next({ base_url: '', api_key: '', model: '' })));
  };
  const field = (name: 'base_url' | 'model', id: string, placeholder: string) => (
    <SavedField id={id} value={tier?.[name] ?? ''} placeholder={placeholder} save={(text) => save((a) => ({ ...a, [name]: text }))} />
  );
  return (
    <>
      <Row label={t('settings.ai.answer_tier')} error={errors[key]}>
        <label class="check">
          <input id="settings-ai-answer-tier" type="checkbox" checked={tier !== null} onChange={(e) => void save(() => ((e.target as HTMLInputElement).checked ? { base_url: '', api_key: '', model: '' } : null))} />
          {t('settings.ai.answer_tier_hint')}
        </label>
      </Row>
      {tier && (
        <>
          <Row label={t('settings.ai.answer_model')} htmlFor="settings-ai-answer-model">
            {field('model', 'settings-ai-answer-model', values['llm.model.model'] ?? '')}
          </Row>
          <Row label={t('settings.ai.answer_base_url')} htmlFor="settings-ai-answer-base-url">
            {field('base_url', 'settings-ai-answer-base-url', t('settings.ai.answer_same'))}
          </Row>
          <Row label={t('settings.ai.answer_api_key')} htmlFor="settings-ai-answer-key">
            <SavedField
              id="settings-ai-answer-key"
              type="password"
              blank
              value={tier.api_key}
              placeholder={tier.api_key ? '••••••••' : t('settings.ai.answer_same')}
              save={(text) => save((a) => ({ ...a, api_key: text }))}
            />
            <button type="button" class="button" disabled={!tier.api_key} onClick={() => void save((a) => ({ ...a, api_key: '' }))}>
              {t('settings.ai.api_key_remove')}
            </button>
          </Row>
        </>
      )}
    </>
  );
}

const kPages: Record<Section, (p: Props & { values: Values }) => preact.JSX.Element> = {
  appearance: AppearancePage,
  reader: ReaderPage,
  reader_themes: ({ s }) => <ReaderThemesPage c={s.themes} />,
  fonts: ({ s }) => <FontsPage fonts={s.fonts} />,
  library: LibraryPage,
  goal: GoalPage,
  import: ImportPage,
  ai: AiPage,
  read_aloud: ({ s, values }) => <ReadAloudPage s={s} values={values} />,
  sync: ({ s }) => <SyncPage c={s.sync} scheduler={s.sync.scheduler()} />,
  catalogs: ({ s }) => <CatalogSettingsPage c={s.catalogs} />,
  data: ({ s }) => (
    <>
      <DataPage c={s.maintenance} />
      <RestoreFromArchive c={s.restore} />
    </>
  ),
  maintenance: ({ s }) => <MaintenancePage c={s.maintenance} />,
  diagnostics: ({ s }) => <DiagnosticsPage c={s.diagnostics} />,
  about: ({ s }) => <AboutUpdatesPage c={s.about} />,
};

export function SettingsView({ s, returnFocus }: Props & { returnFocus: () => void }) {
  const state = useStore(s.ui);
  const panel = useRef<HTMLDivElement>(null);
  const wasOpen = useRef(false);
  useEffect(() => {
    if (state.open && !wasOpen.current) settingsFocusTarget(panel.current)?.focus();
    if (!state.open && wasOpen.current) returnFocus();
    wasOpen.current = state.open;
  }, [state.open]);
  useInertBehind(panel, state.open);
  if (!state.open) return null;
  const Page = kPages[state.section];
  return (
    <div class="scrim" onClick={(e) => e.target === e.currentTarget && s.close()}>
      {/* Escape closes the panel, unless an inline form or question of its page took it to close itself first. */}
      <div class="settings-panel" id="settings-panel" role="dialog" aria-modal="true" aria-labelledby="settings-title" ref={panel} onKeyDown={escapeCloses(() => s.close())}>
        <div class="sheet-header">
          <h2 id="settings-title">{t('settings.title')}</h2>
          <button type="button" class="icon-button" title={t('settings.close')} aria-label={t('settings.close')} onClick={() => s.close()}>
            <span class="icon-close" />
          </button>
        </div>
        <div class="settings-body">
          {/* Up and Down (Home, End) go from tab to tab and show its page, as a screen reader that announces a tab list tells its user to expect; Tab stops at the tab shown only, and goes on to its page. */}
          <div
            class="settings-sections"
            role="tablist"
            aria-orientation="vertical"
            onKeyDown={(e) => moveRovingFocus(e, e.currentTarget, '[role="tab"]', 'vertical') && (document.activeElement as HTMLElement | null)?.click()}
          >
            {kSections.map((section) => (
              <button
                type="button"
                role="tab"
                id={`settings-tab-${section}`}
                aria-selected={section === state.section}
                aria-controls="settings-page"
                tabIndex={section === state.section ? 0 : -1}
                onClick={() => s.ui.set({ section })}
              >
                {t(labelKey('section', section))}
              </button>
            ))}
          </div>
          {/* One element per section, so that each opens at its top rather than at the scroll of the one before.
              It takes the focus itself, so that it scrolls by keys while none of its controls can (a page loading
              has its buttons disabled). */}
          <div key={state.section} class="settings-page" id="settings-page" role="tabpanel" tabIndex={0} aria-labelledby={`settings-tab-${state.section}`}>
            <h3 class="settings-page-title">{t(labelKey('section', state.section))}</h3>
            {state.loadError && <div class="error-line">{state.loadError}</div>}
            {state.loaded && <Page s={s} values={state.values} />}
          </div>
        </div>
      </div>
    </div>
  );
}
