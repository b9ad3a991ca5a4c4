// The buttons of the Thoughts view, the reader's notes panel and the
// detail sheet: "Export to Markdown" with its preview, "Share as image"
// with the card shown before it is saved, and moving a book's notes to
// another edition with what matched and what did not.
import { useState } from 'preact/hooks';
import { t } from '../i18n';
import {
  migrateNotes,
  migrationReasonText,
  prepareExport,
  prepareShareImage,
  saveExport,
  saveShareImage,
  summariseFailures,
  type ExportChoice,
  type MigrationResult,
  type PreparedExport,
  type ShareImage,
} from './export_actions';

type Toast = (text: string) => void;

function errorText(err: unknown): string {
  return t('error.generic', { error: err instanceof Error ? err.message : String(err) });
}

function Modal({ label, onClose, children }: { label: string; onClose: () => void; children: preact.ComponentChildren }) {
  return (
    <div class="scrim" onClick={(e) => e.target === e.currentTarget && onClose()} onKeyDown={(e) => e.key === 'Escape' && onClose()}>
      <div class="dialog" role="dialog" aria-modal="true" aria-label={label} style={{ maxWidth: '720px', maxHeight: '85vh', overflow: 'auto' }}>
        {children}
      </div>
    </div>
  );
}

export function ExportMarkdownButton({ choice, toast }: { choice: ExportChoice; toast: Toast }) {
  const [prepared, setPrepared] = useState<PreparedExport | null>(null);
  const [busy, setBusy] = useState(false);
  const open = async () => {
    setBusy(true);
    try {
      setPrepared(await prepareExport(choice));
    } catch (err) {
      toast(errorText(err));
    } finally {
      setBusy(false);
    }
  };
  const save = async () => {
    if (!prepared) return;
    try {
      if (await saveExport(prepared)) {
        toast(t('thoughts.export.saved', { count: prepared.count }));
        setPrepared(null);
      }
    } catch (err) {
      toast(errorText(err));
    }
  };
  return (
    <>
      <button type="button" class="button" disabled={busy} onClick={() => void open()}>
        {t('thoughts.export.button')}
      </button>
      {prepared && (
        <Modal label={t('thoughts.export.button')} onClose={() => setPrepared(null)}>
          <p class="field-label">{t('thoughts.export.summary', { count: prepared.count, books: prepared.book_count })}</p>
          <div class="thoughts-export-preview" dangerouslySetInnerHTML={{ __html: prepared.preview_html }} />
          <div class="dialog-actions">
            <button type="button" class="button" onClick={() => setPrepared(null)}>
              {t('dialog.cancel')}
            </button>
            <button type="button" class="button primary" onClick={() => void save()}>
              {t('thoughts.export.save')}
            </button>
          </div>
        </Modal>
      )}
    </>
  );
}

export function ShareImageButton({ kind, uuid, toast }: { kind: 'note' | 'highlight'; uuid: string; toast: Toast }) {
  const [image, setImage] = useState<ShareImage | null>(null);
  const [busy, setBusy] = useState(false);
  const open = async () => {
    setBusy(true);
    try {
      setImage(await prepareShareImage(kind, uuid));
    } catch (err) {
      toast(errorText(err));
    } finally {
      setBusy(false);
    }
  };
  const save = async () => {
    if (!image) return;
    try {
      if (await saveShareImage(image)) {
        toast(t('thoughts.share.saved'));
        setImage(null);
      }
    } catch (err) {
      toast(errorText(err));
    }
  };
  return (
    <>
      <button type="button" class="button" disabled={busy} onClick={() => void open()}>
        {t('thoughts.share.button')}
      </button>
      {image && (
        <Modal label={t('thoughts.share.button')} onClose={() => setImage(null)}>
          {image.omitted && <p class="field-label">{t('thoughts.share.omitted')}</p>}
          <img alt={t('thoughts.share.preview')} src={`data:image/png;base64,${image.encoded}`} style={{ width: '100%', height: 'auto' }} />
          <div class="dialog-actions">
            <button type="button" class="button" onClick={() => setImage(null)}>
              {t('dialog.cancel')}
            </button>
            <button type="button" class="button primary" onClick={() => void save()}>
              {t('thoughts.share.save')}
            </button>
          </div>
        </Modal>
      )}
    </>
  );
}

export interface EditionChoice {
  uuid: string;
  title: string;
}

export function MoveNotesSection({ bookUuid, editions, toast }: { bookUuid: string; editions: EditionChoice[]; toast: Toast }) {
  const [target, setTarget] = useState('');
  const [busy, setBusy] = useState(false);
  const [result, setResult] = useState<MigrationResult | null>(null);
  const run = async () => {
    if (!target) return;
    setBusy(true);
    try {
      setResult(await migrateNotes(bookUuid, target));
    } catch (err) {
      toast(errorText(err));
    } finally {
      setBusy(false);
    }
  };
  return (
    <div>
      <div class="field-label">{t('migration.title')}</div>
      <div class="dialog-actions" style={{ justifyContent: 'flex-start' }}>
        <select class="button" aria-label={t('migration.target')} value={target} onChange={(e) => (setTarget((e.target as HTMLSelectElement).value), setResult(null))}>
          <option value="">{t('migration.target')}</option>
          {editions
            .filter((e) => e.uuid !== bookUuid)
            .map((e) => (
              <option value={e.uuid}>{e.title}</option>
            ))}
        </select>
        <button type="button" class="button" disabled={busy || !target} onClick={() => void run()}>
          {t('migration.run')}
        </button>
      </div>
      {result && (
        <div class="migration-result" role="status">
          <p>{t('migration.matched', { copied: result.copied, present: result.already_present })}</p>
          {result.failures.length > 0 && (
            <>
              <p>{t('migration.unmatched', { count: result.failures.length })}</p>
              <ul>
                {summariseFailures(result.failures).map((line) => (
                  <li>
                    {migrationReasonText(line.reason)} ({line.count})
                  </li>
                ))}
              </ul>
            </>
          )}
        </div>
      )}
    </div>
  );
}
