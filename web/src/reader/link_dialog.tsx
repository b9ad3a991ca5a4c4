// The question a link out of the book asks before the address is opened
// in the web browser.
import { useRef } from 'preact/hooks';
import { t } from '../i18n';
import { useInertBehind } from '../inert_behind';
import { invoke } from '../ipc';
import { focusOnMount } from './focus_return';

export function LinkDialog({ link, onClose }: { link: string; onClose: () => void }) {
  const part = useRef<HTMLDivElement>(null);
  useInertBehind(part, true);
  return (
    <div class="scrim" ref={part} onClick={(e) => e.target === e.currentTarget && onClose()}>
      <div class="dialog" role="dialog" aria-modal="true" aria-label={t('reader.link.title')}>
        <p>{t('reader.link.confirm')}</p>
        <p class="reader-link-url">{link}</p>
        <div class="dialog-actions">
          <button type="button" class="button" onClick={onClose} ref={focusOnMount}>
            {t('dialog.cancel')}
          </button>
          <button
            type="button"
            class="button primary"
            onClick={() => {
              onClose();
              void invoke('plugin:opener|open_url', { url: link }).catch(() => {});
            }}
          >
            {t('reader.link.open')}
          </button>
        </div>
      </div>
    </div>
  );
}
