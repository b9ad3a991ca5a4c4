// The question a link out of the book asks before the address is opened
// in the web browser. An address that cannot be opened (a scheme nothing
// outside opens, no browser to start) is said through `onNotice`.
import { useRef } from 'preact/hooks';
import { t } from '../i18n';
import { useInertBehind } from '../inert_behind';
import { userErrorText } from '../i18n/user_errors';
import { invoke } from '../ipc';
import { focusOnMount } from './focus_return';

export function LinkDialog({ link, onClose, onNotice }: { link: string; onClose: () => void; onNotice: (text: string) => void }) {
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
              void invoke('plugin:opener|open_url', { url: link }).catch((error: unknown) => onNotice(userErrorText(error)));
            }}
          >
            {t('reader.link.open')}
          </button>
        </div>
      </div>
    </div>
  );
}
