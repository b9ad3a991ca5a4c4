// The bar over the page that says the book contains scripts, which do not
// run, and offers to allow them for this book or for every book.
import { useEffect, useRef } from 'preact/hooks';
import { t } from '../i18n';

// The first answer has the focus, so that Enter gives it; the page-turn keys
// still turn pages.
export function ScriptsOffer({ onBook, onAlways, onDismiss }: { onBook: () => void; onAlways: () => void; onDismiss: () => void }) {
  const first = useRef<HTMLButtonElement>(null);
  useEffect(() => first.current?.focus(), []);
  return (
    <div class="reader-device-offer reader-scripts-offer" role="dialog" aria-label={t('reader.scripts.offer')} id="reader-scripts-offer">
      <div class="reader-device-offer-text">{t('reader.scripts.offer')}</div>
      <button type="button" class="button primary" id="reader-scripts-book" ref={first} onClick={onBook}>
        {t('reader.scripts.allow_book')}
      </button>
      <button type="button" class="button" id="reader-scripts-always" onClick={onAlways}>
        {t('reader.scripts.allow_always')}
      </button>
      <button type="button" class="button" id="reader-scripts-dismiss" onClick={onDismiss}>
        {t('reader.scripts.dismiss')}
      </button>
    </div>
  );
}
