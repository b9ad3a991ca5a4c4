// The bar over the page that says the book contains scripts, which do not
// run, and offers to allow them for this book or for every book.
import { t } from '../i18n';
import { OfferBar } from './offer_bar';

export function ScriptsOffer({ onBook, onAlways, onDismiss }: { onBook: () => void; onAlways: () => void; onDismiss: () => void }) {
  return (
    <OfferBar
      id="reader-scripts-offer"
      kind="reader-scripts-offer"
      label={t('reader.scripts.offer')}
      takesFocus
      answers={[
        { id: 'reader-scripts-book', label: t('reader.scripts.allow_book'), onClick: onBook },
        { id: 'reader-scripts-always', label: t('reader.scripts.allow_always'), onClick: onAlways },
        { id: 'reader-scripts-dismiss', label: t('reader.scripts.dismiss'), onClick: onDismiss },
      ]}
    >
      {t('reader.scripts.offer')}
    </OfferBar>
  );
}
