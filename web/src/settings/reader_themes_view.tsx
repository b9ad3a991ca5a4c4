// The Reader themes page: the installed packages as preview cards with their
// actions, a drop zone and import button, and the editor of an open draft.
import { useEffect, useRef } from 'preact/hooks';
import { language, t } from '../i18n';
import { useStore } from '../store';
import { droppedPaths } from '../main/library_controller';
import type { ReaderThemesController } from './reader_themes_controller';
import { escapeCloses, usePartFocus } from '../part_focus';
import { draftPreviewDocument } from './theme_preview';
import { draftColour, fontDisplayName, withAppearanceStylesheet, withDraftColour, withDraftMetadata, type Appearance, type DraftField, type PackageDraft } from './reader_themes_model';

type Props = { c: ReaderThemesController };

function FieldError({ text }: { text?: string }) {
  if (!text) return null;
  return (
    <div class="error-line settings-error themes-field-error" role="alert">
      {text}
    </div>
  );
}

function PackageList({ c }: Props) {
  const state = useStore(c.ui);
  const active = c.activePackageId();
  if (!state.loaded) return <div class="status-line">{t('library.loading')}</div>;
  if (!state.packages.length) return <div class="settings-hint themes-empty">{t('settings.themes.empty')}</div>;
  return (
    <ul class="themes-list">
      {state.packages.map((pkg) => {
        const preview = state.previews[pkg.id];
        const isActive = active === pkg.id;
        return (
          <li key={pkg.id} class={`themes-card${isActive ? ' active' : ''}`} data-package-id={pkg.id}>
            <div class="themes-preview" aria-hidden="true">
              <span style={{ background: preview?.light ?? 'var(--surface)' }}>Aa</span>
              <span style={{ background: preview?.dark ?? 'var(--surface-raised)' }} class="dark">
                Aa
              </span>
            </div>
            <div class="themes-card-text">
              <div class="themes-card-name">{pkg.name}</div>
              {pkg.author && <div class="settings-hint">{pkg.author}</div>}
              {pkg.description && <div class="settings-hint">{pkg.description}</div>}
            </div>
            <div class="themes-card-actions">
              <button
                type="button"
                class={`button${isActive ? ' primary' : ''}`}
                aria-pressed={isActive}
                aria-label={t(isActive ? 'settings.themes.in_use_named' : 'settings.themes.use_named', { name: pkg.name })}
                onClick={() => void c.use(isActive ? null : pkg.id)}
              >
                {isActive ? t('settings.themes.in_use') : t('settings.themes.use')}
              </button>
              <button type="button" class="button themes-edit" aria-label={t('settings.themes.edit_named', { name: pkg.name })} onClick={() => void c.openDraft(pkg.id)}>
                {t('settings.themes.edit')}
              </button>
              <button type="button" class="button" aria-label={t('settings.themes.export_named', { name: pkg.name })} onClick={() => void c.exportPackage(pkg)}>
                {t('settings.themes.export')}
              </button>
              <button type="button" class="button danger" aria-label={t('settings.themes.delete_named', { name: pkg.name })} onClick={() => c.askDelete(pkg)}>
                {t('settings.themes.delete')}
              </button>
            </div>
            {state.confirmDelete?.id === pkg.id && (
              <div class="themes-confirm" role="alertdialog" aria-label={t('settings.themes.delete')} onKeyDown={escapeCloses(() => c.askDelete(null))}>
                <span>{t('settings.themes.delete_confirm', { name: pkg.name })}</span>
                <button type="button" class="button" onClick={() => c.askDelete(null)}>
                  {t('dialog.cancel')}
                </button>
                <button type="button" class="button danger themes-delete-confirm" onClick={() => void c.confirmDelete()}>
                  {t('settings.themes.delete')}
                </button>
              </div>
            )}
          </li>
        );
      })}
    </ul>
  );
}

function Stylesheet({ label, id, value, error, onInput }: { label: string; id: string; value: string; error?: string; onInput: (text: string) => void }) {
  return (
    <div class="themes-css">
      <label class="settings-label" for={id}>
        {label}
      </label>
      <textarea id={id} class="text-input themes-css-input" spellcheck={false} rows={6} value={value} aria-invalid={error ? 'true' : undefined} onInput={(e) => onInput((e.target as HTMLTextAreaElement).value)} />
      <FieldError text={error} />
    </div>
  );
}

// The draft's stylesheets on a sample page, in a frame that runs nothing
// and loads nothing.
function DraftPreview({ draft }: { draft: PackageDraft }) {
  return <iframe class="themes-preview-frame" id="themes-draft-preview" title={t('settings.themes.preview')} sandbox="" srcdoc={draftPreviewDocument(draft, t('settings.themes.preview_title'), t('settings.themes.preview_text'))} />;
}

function DescribeChange({ c }: Props) {
  const ai = useStore(c.ai.ui);
  return (
    <div class="themes-ai" aria-label={t('settings.themes.ai.title')}>
      <label class="settings-label" for="themes-ai-prompt">
        {t('settings.themes.ai.title')}
      </label>
      <textarea id="themes-ai-prompt" class="text-input" rows={2} value={ai.prompt} placeholder={t('settings.themes.ai.placeholder')} disabled={ai.running} onInput={(e) => c.ai.setPrompt((e.target as HTMLTextAreaElement).value)} />
      <div class="themes-ai-actions">
        {ai.running ? (
          <button type="button" class="button" id="themes-ai-stop" disabled={ai.stopping} onClick={() => void c.ai.stop()}>
            {t('settings.themes.ai.stop')}
          </button>
        ) : (
          <button type="button" class="button primary" id="themes-ai-generate" onClick={() => void c.ai.generate()}>
            {t('settings.themes.ai.generate')}
          </button>
        )}
        {ai.running && <span class="settings-hint">{t('settings.themes.ai.running')}</span>}
      </div>
      {ai.summary && (
        <div class="status-line themes-ai-summary" id="themes-ai-summary">
          {t('settings.themes.ai.summary', { summary: ai.summary })}
        </div>
      )}
      <FieldError text={ai.error ?? undefined} />
    </div>
  );
}

function DraftEditor({ c, draft }: Props & { draft: PackageDraft }) {
  const state = useStore(c.ui);
  const errors = state.draftErrors;
  const edit = (next: PackageDraft) => c.editDraft(next);
  const m = draft.manifest;
  const colourRow = (appearance: Appearance) => {
    const colour = draftColour(draft, appearance);
    return (
      <label class="check themes-colour">
        <input type="checkbox" checked={colour !== null} onChange={(e) => edit(withDraftColour(draft, appearance, (e.target as HTMLInputElement).checked ? (appearance === 'light' ? '#F4ECD8' : '#1D1D1D') : null))} />
        {t(appearance === 'light' ? 'settings.themes.light_page' : 'settings.themes.dark_page')}
        <input type="color" disabled={colour === null} value={(colour ?? '#ffffff').toLowerCase()} aria-label={t(appearance === 'light' ? 'settings.themes.light_page' : 'settings.themes.dark_page')} onChange={(e) => edit(withDraftColour(draft, appearance, (e.target as HTMLInputElement).value))} />
      </label>
    );
  };
  const sheet = (key: 'lightCss' | 'darkCss', appearance: Appearance, label: string) => (
    <>
      <label class="check">
        <input type="checkbox" checked={draft[key] !== null} onChange={(e) => edit(withAppearanceStylesheet(draft, appearance, (e.target as HTMLInputElement).checked))} />
        {label}
      </label>
      {draft[key] !== null && <Stylesheet label={label} id={`themes-${appearance}-css`} value={draft[key] ?? ''} error={errors[key as DraftField]} onInput={(text) => edit({ ...draft, [key]: text })} />}
      {draft[key] === null && <FieldError text={errors[key as DraftField]} />}
    </>
  );
  const fonts = m.fontAliases;
  // Escape closes the editor of a draft left as it opened, as Discard
  // does. A changed draft is the user's work: Escape takes the focus to
  // Discard instead, which discards it when pressed, and Escape from there
  // closes the settings with the draft kept.
  const opened = useRef(draft);
  const discard = useRef<HTMLButtonElement>(null);
  const onKeyDown = (e: KeyboardEvent) => {
    if (e.key !== 'Escape' || e.defaultPrevented || document.activeElement === discard.current) return;
    e.preventDefault();
    if (draft === opened.current) void c.discardDraft();
    else discard.current?.focus();
  };
  return (
    <section class="themes-editor" aria-label={t('settings.themes.editor')} onKeyDown={onKeyDown}>
      <h4>{t('settings.themes.editor')}</h4>
      <DescribeChange c={c} />
      <DraftPreview draft={draft} />
      <div class="themes-grid">
        <label class="settings-label" for="themes-name">
          {t('settings.themes.name')}
        </label>
        <div>
          <input id="themes-name" class="text-input" value={m.name} aria-invalid={errors.name ? 'true' : undefined} onInput={(e) => edit(withDraftMetadata(draft, 'name', (e.target as HTMLInputElement).value))} />
          <FieldError text={errors.name} />
        </div>
        <label class="settings-label" for="themes-author">
          {t('settings.themes.author')}
        </label>
        <input id="themes-author" class="text-input" value={m.author ?? ''} onInput={(e) => edit(withDraftMetadata(draft, 'author', (e.target as HTMLInputElement).value))} />
        <label class="settings-label" for="themes-description">
          {t('settings.themes.description')}
        </label>
        <div>
          <input id="themes-description" class="text-input" value={m.description ?? ''} onInput={(e) => edit(withDraftMetadata(draft, 'description', (e.target as HTMLInputElement).value))} />
          <FieldError text={errors.metadata} />
        </div>
      </div>

      <h5>{t('settings.themes.colours')}</h5>
      <div class="themes-colours">
        {colourRow('light')}
        {colourRow('dark')}
      </div>
      <FieldError text={errors.colours} />

      <h5>{t('settings.themes.fonts')}</h5>
      <ul class="themes-files">
        {fonts.map((alias) => (
          <li>
            <span class="themes-file-name">{fontDisplayName(draft, alias.family, language())}</span>
            <code>{alias.family}</code>
            <button type="button" class="icon-button" title={t('settings.themes.remove', { name: alias.family })} aria-label={t('settings.themes.remove', { name: alias.family })} onClick={() => void c.removeFont(alias.family)}>
              <span class="icon-delete" />
            </button>
          </li>
        ))}
      </ul>
      <button type="button" class="button" onClick={() => void c.addFont()}>
        {t('settings.themes.add_font')}
      </button>
      <FieldError text={errors.fonts} />

      <h5>{t('settings.themes.stylesheets')}</h5>
      <Stylesheet label={t('settings.themes.common_css')} id="themes-common-css" value={draft.commonCss} error={errors.commonCss} onInput={(text) => edit({ ...draft, commonCss: text })} />
      {sheet('lightCss', 'light', t('settings.themes.light_css'))}
      {sheet('darkCss', 'dark', t('settings.themes.dark_css'))}

      <h5>{t('settings.themes.resources')}</h5>
      <ul class="themes-files">
        {m.resources
          .filter((r) => r.mediaType.startsWith('image/'))
          .map((r) => (
            <li>
              <code class="themes-file-name">{`url("${r.path}")`}</code>
              <button type="button" class="icon-button" title={t('settings.themes.remove', { name: r.path })} aria-label={t('settings.themes.remove', { name: r.path })} onClick={() => void c.removeResource(r.path)}>
                <span class="icon-delete" />
              </button>
            </li>
          ))}
      </ul>
      <button type="button" class="button" onClick={() => void c.addResource()}>
        {t('settings.themes.add_image')}
      </button>
      <FieldError text={errors.resources} />

      <FieldError text={errors.general} />
      <div class="dialog-actions">
        <span class="settings-hint">{state.validating ? t('settings.themes.checking') : Object.values(errors).some(Boolean) ? '' : t('settings.themes.valid')}</span>
        <button type="button" class="button" ref={discard} onClick={() => void c.discardDraft()}>
          {t('settings.themes.discard')}
        </button>
        <button type="button" class="button primary" id="themes-save" onClick={() => void c.saveDraft()}>
          {t('settings.save')}
        </button>
      </div>
    </section>
  );
}

export function ReaderThemesPage({ c }: Props) {
  const state = useStore(c.ui);
  useEffect(() => {
    void c.load();
  }, [c]);
  // The editor opens at the theme's name and, closed, gives the focus back
  // to the theme's Edit (or New theme); a deletion's question opens at its
  // yes, and the focus goes to New theme once the theme went.
  const drafted = useRef<string | null>(null);
  if (state.draft) drafted.current = state.draft.manifest.id;
  const newTheme = () => document.getElementById('themes-new');
  usePartFocus(
    state.draft !== null,
    () => document.getElementById('themes-name'),
    () => document.querySelector<HTMLElement>(`.themes-card[data-package-id="${drafted.current}"] .themes-edit`) ?? newTheme(),
  );
  usePartFocus(state.confirmDelete !== null, () => document.querySelector<HTMLElement>('.themes-delete-confirm'), newTheme);
  const onDrop = (e: DragEvent) => {
    e.preventDefault();
    e.stopPropagation();
    void c.importPaths(droppedPaths(e.dataTransfer?.getData('text/uri-list') ?? ''));
  };
  return (
    <div class="themes-page">
      {state.error && (
        <div class="error-line settings-error" role="alert">
          {state.error}
        </div>
      )}
      {state.notice && (
        <div class="status-line" role="status">
          {state.notice}
        </div>
      )}
      {state.draft ? (
        <DraftEditor c={c} draft={state.draft} />
      ) : (
        <>
          <div class="themes-drop" onDragOver={(e) => e.preventDefault()} onDrop={onDrop}>
            <span class="settings-hint" id="themes-drop-hint">
              {t('settings.themes.drop_hint')}
            </span>
            <button type="button" class="button" aria-describedby="themes-drop-hint" disabled={state.busy} onClick={() => void c.importPicked()}>
              {t('settings.themes.import')}
            </button>
            <button type="button" class="button" id="themes-new" disabled={state.busy} onClick={() => void c.openDraft(null)}>
              {t('settings.themes.new')}
            </button>
          </div>
          <PackageList c={c} />
        </>
      )}
    </div>
  );
}
