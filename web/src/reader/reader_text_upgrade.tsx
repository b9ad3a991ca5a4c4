// The offer to convert a plain-text or Markdown book again when the
// converter that made the EPUB it is read through has moved on. It is
// asked once the book's first page is shown, so that it never holds up
// that page, and never for a book of any other format. Taken, the book is
// converted again and opened again where it is; "Not now" leaves it for
// this opening.
import { useRef, useState } from 'preact/hooks';
import { t } from '../i18n';
import { errorReply, userErrorText } from '../i18n/user_errors';
import { OfferBar } from './offer_bar';
import type { Call } from './open_request';

const kTextFormats = new Set(['txt', 'md']);

// The book whose first page is shown, as its opening prepared it:
// `textFormat`, the text format it was converted from, if any.
export interface ShownTextBook {
  bookUuid: string;
  textFormat: string | null;
}

export interface ReaderTextUpgrade {
  offered: boolean;
  // The conversion asked for is under way.
  converting: boolean;
  // The first page of `book` is shown; `current` says its opening is still
  // the latest.
  shown(book: ShownTextBook | null, current: () => boolean): void;
  // Another opening begins: nothing of this one is offered.
  forget(): void;
  accept(): Promise<void>;
  dismiss(): void;
}

// `reopen`: opens the book again where it is; `notice`: shows a line over the page.
export function useReaderTextUpgrade(call: Call, reopen: (bookUuid: string) => void, notice: (text: string) => void): ReaderTextUpgrade {
  const [offered, setOffered] = useState(false);
  const [converting, setConverting] = useState(false);
  const offer = useRef<{ bookUuid: string; current: () => boolean } | null>(null);
  const forget = () => {
    offer.current = null;
    setOffered(false);
    setConverting(false);
  };
  return {
    offered,
    converting,
    shown: (book, current) => {
      if (!book || !kTextFormats.has(book.textFormat ?? '')) return;
      void call('get_text_epub_upgrade_offer', { bookUuid: book.bookUuid }).then(
        (reply) => {
          if (!reply || !current()) return;
          offer.current = { bookUuid: book.bookUuid, current };
          setOffered(true);
        },
        (error) => console.warn(`text book upgrade could not be asked: ${errorReply(error).message}`),
      );
    },
    forget,
    accept: async () => {
      const taken = offer.current;
      if (!taken || converting) return;
      setConverting(true);
      let failure: string | null = null;
      try {
        await call('upgrade_text_epub_schema', { bookUuid: taken.bookUuid });
      } catch (error) {
        failure = userErrorText(error);
      }
      if (offer.current !== taken || !taken.current()) return;
      forget();
      if (failure !== null) notice(t('reader.text_upgrade.failed', { message: failure }));
      else reopen(taken.bookUuid);
    },
    dismiss: forget,
  };
}

export function TextUpgradeOffer({ upgrade, onDismiss }: { upgrade: ReaderTextUpgrade; onDismiss: () => void }) {
  return (
    <OfferBar
      id="reader-text-upgrade-offer"
      kind="reader-text-upgrade-offer"
      label={t('reader.text_upgrade.accept')}
      takesFocus
      answers={[
        { id: 'reader-text-upgrade-accept', label: t(upgrade.converting ? 'reader.text_upgrade.converting' : 'reader.text_upgrade.accept'), onClick: () => void upgrade.accept(), disabled: upgrade.converting },
        { id: 'reader-text-upgrade-dismiss', label: t('reader.text_upgrade.dismiss'), onClick: onDismiss, disabled: upgrade.converting },
      ]}
    >
      {t('reader.text_upgrade.offer')}
    </OfferBar>
  );
}
