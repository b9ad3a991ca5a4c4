// Settings → Online catalogues: the list with edit and remove, and the form
// of the catalogue being added or edited, with the back end's error below it.
import { useEffect, useRef } from 'preact/hooks';
import { t, type MessageKey } from '../i18n';
import { useStore } from '../store';
import type { CatalogForm, CatalogSettingsController } from './catalog_settings';
import { Row, TextRow } from './settings_row';
import { escapeCloses, usePartFocus } from '../part_focus';

function Form({ c, form }: { c: CatalogSettingsController; form: CatalogForm }) {
  const { busy, errors, confirmInsecure, request } = useStore(c.ui);
  const field = (name: 'name' | 'address' | 'username', label: MessageKey, placeholder = '') => (
    <TextRow id={`settings-catalog-${name}`} label={t(label)} value={form[name]} placeholder={placeholder} onInput={(value) => c.editForm({ [name]: value })} />
  );
  const keeps = form.id !== null && form.hasPassword && !form.clearPassword;
  return (
    <form
      class="catalog-form"
      id="settings-catalog-form"
      onKeyDown={escapeCloses(() => (busy === 'save' ? c.cancel() : c.closeForm()))}
      onSubmit={(e) => {
        e.preventDefault();
        void c.save();
      }}
    >
      {field('name', 'settings.catalogs.name')}
      {field('address', 'settings.catalogs.address', 'https://example.org/opds')}
      {field('username', 'settings.catalogs.username', t('settings.catalogs.optional'))}
      <Row label={t('settings.catalogs.password')} htmlFor="settings-catalog-password">
        <input
          id="settings-catalog-password"
          class="text-input"
          type="password"
          autocomplete="off"
          value={form.password}
          placeholder={keeps ? t('settings.catalogs.password_kept') : form.clearPassword ? t('settings.catalogs.password_cleared') : t('settings.catalogs.optional')}
          onInput={(e) => c.editForm({ password: (e.target as HTMLInputElement).value })}
        />
        {form.id !== null && form.hasPassword && (
          <label class="check">
            <input id="settings-catalog-clear-password" type="checkbox" checked={form.clearPassword} onChange={(e) => c.editForm({ clearPassword: (e.target as HTMLInputElement).checked, password: '' })} />
            {t('settings.catalogs.password_clear')}
          </label>
        )}
      </Row>
      {confirmInsecure && (
        <div class="settings-row catalog-insecure" role="alert">
          <p>{t('settings.catalogs.insecure_warning')}</p>
          <button type="button" class="button" id="settings-catalog-insecure-confirm" disabled={busy !== null} onClick={() => void c.save(true)}>
            {t('settings.sync.insecure_confirm')}
          </button>
        </div>
      )}
      {errors.save && (
        <div class="error-line settings-error" id="settings-catalog-error" role="alert">
          {errors.save}
        </div>
      )}
      <div class="dialog-actions">
        {request?.visible && busy === 'save' && (
          <span class="catalog-progress" role="status">
            <span class="catalog-spinner" aria-hidden="true" />
            {t('settings.catalogs.checking')}
          </span>
        )}
        <button type="button" class="button" id="settings-catalog-cancel" onClick={() => (busy === 'save' ? c.cancel() : c.closeForm())}>
          {t('dialog.cancel')}
        </button>
        <button type="submit" class="button primary" id="settings-catalog-save" disabled={busy !== null || !form.name.trim() || !form.address.trim()}>
          {t('settings.catalogs.save')}
        </button>
      </div>
    </form>
  );
}

const byId = (id: string) => () => document.getElementById(id);

export function CatalogSettingsPage({ c }: { c: CatalogSettingsController }) {
  const { sources, form, errors, busy, confirmRemove, loaded } = useStore(c.ui);
  useEffect(() => void c.load(), [c]);
  // The form opens at its first field and, closed, gives the focus back to
  // the Add or Edit button; a removal's question opens at its yes and,
  // answered no, gives it back to its catalogue's Remove (drawn again in
  // place of the question), else to Add.
  const asked = useRef<{ id: string; declined: boolean } | null>(null);
  if (confirmRemove) asked.current = { id: confirmRemove, declined: false };
  const decline = () => {
    if (asked.current) asked.current.declined = true;
    c.askRemove(null);
  };
  const removeOfDeclined = () =>
    asked.current?.declined ? [...document.querySelectorAll<HTMLElement>('#settings-catalog-list li[data-source]')].find((li) => li.dataset.source === asked.current?.id)?.querySelector<HTMLElement>('.settings-catalog-remove') : null;
  usePartFocus(form !== null, byId('settings-catalog-name'), byId('settings-catalog-add'));
  usePartFocus(confirmRemove !== null, () => document.querySelector<HTMLElement>('.settings-catalog-remove-confirm'), () => removeOfDeclined() ?? document.getElementById('settings-catalog-add') ?? document.getElementById('settings-catalog-name'));
  return (
    <>
      {errors.load && <div class="error-line">{errors.load}</div>}
      <ul class="catalog-sources" id="settings-catalog-list">
        {/* Keyed, so that the question's buttons are not drawn over into Edit and Remove, with the focus left on the wrong one. */}
        {sources.map((s) => (
          <li key={s.id} data-source={s.id} onKeyDown={confirmRemove === s.id ? escapeCloses(decline) : undefined}>
            <div class="catalog-source-text">
              <span class="catalog-source-name">{s.name}</span>
              <span class="catalog-source-url">{s.catalog_url}</span>
              {s.username && <span class="sync-tag">{t('settings.catalogs.signed_in_as', { name: s.username })}</span>}
            </div>
            {confirmRemove === s.id ? (
              <>
                <button key="confirm" type="button" class="button danger settings-catalog-remove-confirm" disabled={busy !== null} onClick={() => void c.remove(s.id)}>
                  {t('settings.catalogs.remove_confirm')}
                </button>
                <button key="decline" type="button" class="button" onClick={decline}>
                  {t('dialog.cancel')}
                </button>
              </>
            ) : (
              <>
                <button key="edit" type="button" class="button settings-catalog-edit" disabled={busy !== null} aria-label={t('settings.catalogs.edit_named', { name: s.name })} onClick={() => c.edit(s.id)}>
                  {t('settings.catalogs.edit')}
                </button>
                <button key="remove" type="button" class="button settings-catalog-remove" disabled={busy !== null} aria-label={t('settings.catalogs.remove_named', { name: s.name })} onClick={() => c.askRemove(s.id)}>
                  {t('settings.catalogs.remove')}
                </button>
              </>
            )}
          </li>
        ))}
        {loaded && !sources.length && !errors.load && <li class="catalog-sources-empty">{t('settings.catalogs.none')}</li>}
      </ul>
      {errors.remove && <div class="error-line" role="alert">{errors.remove}</div>}
      {form ? (
        <Form c={c} form={form} />
      ) : (
        <button type="button" class="button" id="settings-catalog-add" onClick={() => c.add()}>
          {t('settings.catalogs.add')}
        </button>
      )}
    </>
  );
}
