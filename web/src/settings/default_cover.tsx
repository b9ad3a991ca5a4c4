// The default cover of books without a cover of their own: the mode (the
// generated cover, or the user's own pictures) and what it shows, with a
// preview drawn by the back end from the settings as they stand.
import { useEffect, useState } from 'preact/hooks';
import { invoke } from '../ipc';
import { t } from '../i18n';
import type { Values } from './settings_model';

export const kDefaultCoverKey = 'library.default_cover.v1';

export interface DefaultCover {
  mode: 'system' | 'custom';
  show_text: boolean;
  show_author: boolean;
  show_publisher: boolean;
  images: unknown[];
  [key: string]: unknown;
}

// The stored settings, or the back end's defaults where they are absent or
// unreadable; members this view does not edit are kept as they are.
export function defaultCover(values: Values): DefaultCover {
  let raw: Record<string, unknown> = {};
  try {
    const parsed = JSON.parse(values[kDefaultCoverKey] ?? '{}');
    if (parsed && typeof parsed === 'object' && !Array.isArray(parsed)) raw = parsed;
  } catch {
    // Unreadable: the defaults.
  }
  const flag = (key: string, fallback: boolean) => (typeof raw[key] === 'boolean' ? (raw[key] as boolean) : fallback);
  return {
    ...raw,
    mode: raw.mode === 'custom' ? 'custom' : 'system',
    show_text: flag('show_text', true),
    show_author: flag('show_author', true),
    show_publisher: flag('show_publisher', false),
    images: Array.isArray(raw.images) ? raw.images : [],
  };
}

export function DefaultCoverControls({ values, save }: { values: Values; save: (text: string) => void }) {
  const cover = defaultCover(values);
  const text = JSON.stringify(cover);
  const [preview, setPreview] = useState<string | null>(null);
  useEffect(() => {
    let live = true;
    const command = { action: 'preview', settings: cover, title: t('settings.default_cover.sample_title'), author: t('settings.default_cover.sample_author'), publisher: t('settings.default_cover.sample_publisher') };
    invoke('default_cover', { commandJson: JSON.stringify(command) })
      .then((reply) => {
        const r = JSON.parse(String(reply)) as { cover_bytes_base64: string; cover_mime: string };
        if (live) setPreview(`data:${r.cover_mime};base64,${r.cover_bytes_base64}`);
      })
      .catch(() => live && setPreview(null));
    return () => void (live = false);
  }, [text]);
  const change = (next: Partial<DefaultCover>) => save(JSON.stringify({ ...cover, ...next }));
  // The generated cover always shows the title and author as it lays them
  // out: what a cover shows is chosen only over the user's own pictures.
  const check = (key: 'show_text' | 'show_author' | 'show_publisher') => (
    <label class="check">
      <input type="checkbox" checked={cover[key]} disabled={cover.mode === 'system'} onChange={(e) => change({ [key]: (e.target as HTMLInputElement).checked })} />
      {t(`settings.default_cover.${key}`)}
    </label>
  );
  return (
    <div class="default-cover">
      <div class="default-cover-options">
        <select
          id="settings-default-cover"
          class="button"
          value={cover.mode}
          onChange={(e) => change({ mode: (e.target as HTMLSelectElement).value as DefaultCover['mode'] })}
        >
          <option value="system">{t('settings.default_cover.system')}</option>
          <option value="custom" disabled={cover.images.length === 0}>
            {t('settings.default_cover.custom')}
          </option>
        </select>
        {check('show_text')}
        {check('show_author')}
        {check('show_publisher')}
      </div>
      {preview && <img class="default-cover-preview" src={preview} alt={t('settings.default_cover.preview')} />}
    </div>
  );
}
