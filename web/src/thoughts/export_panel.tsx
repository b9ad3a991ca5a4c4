// The buttons of the Thoughts view, the reader's notes panel and the
// detail sheet: "Export to Markdown" with its preview, "Share as image"
// with the card shown before it is saved, and moving a book's notes to
// another edition with what matched and what did not.
import type { RefObject } from 'preact';
import { useEffect, useRef, useState } from 'preact/hooks';
import { useInertBehind } from '../inert_behind';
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
import { userErrorText } from '../i18n/user_errors';

type Toast = (text: string) => void;


// The preview takes the focus as it opens, so that Escape and Tab reach it
// (its button is disabled while the preview is prepared, which left the focus
// on the page, where Escape closed nothing), and gives it back to that button
// as it closes; the page behind is live again by then.
function Modal({ label, opener, onClose, children }: { label: string; opener: RefObject<HTMLElement>; onClose: () => void; children: preact.ComponentChildren }) {
  const scrim = useRef<HTMLDivElement>(null);
  const dialog = useRef<HTMLDivElement>(null);
  useInertBehind(scrim, true);
  useEffect(() => {
    dialog.current?.focus({ preventScroll: true });
    return () => {
      if (opener.current?.isConnected) opener.current.focus({ preventScroll: true });
    };
  }, []);
  return (
    <div class="scrim" ref={scrim} onClick={(e) => e.target === e.currentTarget && onClose()} onKeyDown={(e) => e.key === 'Escape' && onClose()}>
      <div class="dialog" ref={dialog} tabIndex={-1} role="dialog" aria-modal="true" aria-label={label} style={{ maxWidth: '720px', maxHeight: '85vh', overflow: 'auto' }}>
        {children}
      </div>
    </div>
  );
}

// Something prepared by the back end and shown before it is saved: the
// prepared value while it is shown, and the two steps with their errors
// told.
function usePrepared<T>(prepare: () => Promise<T>, save: (value: T) => Promise<boolean>, saved: (value: T) => string, toast: Toast) {
  const [value, setValue] = useState<T | null>(null);
  const [busy, setBusy] = useState(false);
  const open = async () => {
    setBusy(true);
    try {
      setValue(await prepare());
    } catch (err) {
      toast(userErrorText(err));
    } finally {
      setBusy(false);
    }
  };
  const store = async () => {
    if (value === null) return;
    try {
      if (await save(value)) {
        toast(saved(value));
        setValue(null);
      }
    } catch (err) {
      toast(userErrorText(err));
    }
  };
  return { value, busy, open, store, close: () => setValue(null) };
}

function PreparedModal({ label, saveLabel, opener, onClose, onSave, children }: { label: string; saveLabel: string; opener: RefObject<HTMLElement>; onClose: () => void; onSave: () => void; children: preact.ComponentChildren }) {
  return (
    <Modal label={label} opener={opener} onClose={onClose}>
      {children}
      <div class="dialog-actions">
        <button type="button" class="button" onClick={onClose}>
          {t('dialog.cancel')}
        </button>
        <button type="button" class="button primary" onClick={onSave}>
          {saveLabel}
        </button>
      </div>
    </Modal>
  );
}

export function ExportMarkdownButton({ choice, toast }: { choice: ExportChoice; toast: Toast }) {
  const opener = useRef<HTMLButtonElement>(null);
  const p = usePrepared<PreparedExport>(() => prepareExport(choice), saveExport, (v) => t('thoughts.export.saved', { count: v.count }), toast);
  return (
    <>
      <button type="button" class="button" ref={opener} disabled={p.busy} onClick={() => void p.open()}>
        {t('thoughts.export.button')}
      </button>
      {p.value && (
        <PreparedModal label={t('thoughts.export.button')} opener={opener} saveLabel={t('thoughts.export.save')} onClose={p.close} onSave={() => void p.store()}>
          <p class="field-label">{t('thoughts.export.summary', { count: p.value.count, books: p.value.book_count })}</p>
          <div class="thoughts-export-preview" dangerouslySetInnerHTML={{ __html: p.value.preview_html }} />
        </PreparedModal>
      )}
    </>
  );
}

export function ShareImageButton({ kind, uuid, toast }: { kind: 'note' | 'highlight'; uuid: string; toast: Toast }) {
  const opener = useRef<HTMLButtonElement>(null);
  const p = usePrepared<ShareImage>(() => prepareShareImage(kind, uuid), saveShareImage, () => t('thoughts.share.saved'), toast);
  return (
    <>
      <button type="button" class="button" ref={opener} disabled={p.busy} onClick={() => void p.open()}>
        {t('thoughts.share.button')}
      </button>
      {p.value && (
        <PreparedModal label={t('thoughts.share.button')} opener={opener} saveLabel={t('thoughts.share.save')} onClose={p.close} onSave={() => void p.store()}>
          {p.value.omitted && <p class="field-label">{t('thoughts.share.omitted')}</p>}
          <img alt={t('thoughts.share.preview')} src={`data:image/png;base64,${p.value.encoded}`} style={{ width: '100%', height: 'auto' }} />
        </PreparedModal>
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
      toast(userErrorText(err));
    } finally {
      setBusy(false);
    }
  };
  return (
    <div>
      <div class="field-label">{t('migration.title')}</div>
      <div class="dialog-actions migration-row" style={{ justifyContent: 'flex-start' }}>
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
