// The popover under a selection that the explanation streams into, with
// Stop while it streams and the error when it fails.
import { t } from '../i18n';
import { userErrorText } from '../i18n/user_errors';
import type { Anchor } from '../surface/protocol';
import type { ConceptView } from './concept_stream';
import { focusOnMount } from './focus_return';

export interface ConceptPopoverProps {
  anchor: Anchor;
  view: ConceptView;
  onStop: () => void;
  onClose: () => void;
}

export function ConceptPopover(p: ConceptPopoverProps) {
  const below = p.anchor.bottom < innerHeight - 240;
  const style = {
    left: `${Math.max(180, Math.min(innerWidth - 180, p.anchor.x))}px`,
    top: below ? `${p.anchor.bottom + 8}px` : `${p.anchor.top - 8}px`,
    transform: `translate(-50%, ${below ? '0' : '-100%'})`,
  };
  const running = p.view.phase === 'loading' || p.view.phase === 'streaming';
  return (
    <div class="reader-concept-popover" role="dialog" aria-label={t('reader.concept.title')} style={style}>
      <div class="reader-concept-text" aria-live="polite">
        {p.view.text || (running ? t('reader.concept.loading') : '')}
      </div>
      {p.view.error !== null && <p class="reader-concept-error">{userErrorText(p.view.error)}</p>}
      {p.view.phase === 'stopped' && <p class="reader-concept-note">{t('reader.concept.stopped')}</p>}
      <div class="dialog-actions">
        {running ? (
          <button type="button" class="button" onClick={p.onStop}>
            {t('reader.concept.stop')}
          </button>
        ) : (
          <button type="button" class="button" onClick={p.onClose} ref={focusOnMount}>
            {t('reader.concept.close')}
          </button>
        )}
      </div>
    </div>
  );
}
