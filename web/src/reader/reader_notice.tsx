// A short line over the page that goes by itself after a while: what came
// of exporting or sharing from the notes panel or of a selection's action,
// a book's recording too large to read, a book whose scripts were turned
// off after their stops. A lasting line (a file handed over by the desktop
// that could not be opened) stays until it is dismissed or replaced.
import { useEffect, useState } from 'preact/hooks';
import { t } from '../i18n';

const kShownMs = 4000;

export interface ReaderNotice {
  text: string | null;
  lasting: boolean;
  // Shows `text` in place of the line shown, for its own while.
  show(text: string | null): void;
  // Shows `text` in place of the line shown until it is dismissed.
  showLasting(text: string): void;
}

export function useReaderNotice(): ReaderNotice {
  const [shown, setShown] = useState<{ text: string | null; lasting: boolean }>({ text: null, lasting: false });
  useEffect(() => {
    if (!shown.text || shown.lasting) return;
    const timer = setTimeout(() => setShown({ text: null, lasting: false }), kShownMs);
    return () => clearTimeout(timer);
  }, [shown]);
  return {
    ...shown,
    show: (text) => setShown({ text, lasting: false }),
    showLasting: (text) => setShown({ text, lasting: true }),
  };
}

export function ReaderNoticeLine({ notice }: { notice: ReaderNotice }) {
  if (!notice.text) return null;
  if (!notice.lasting)
    return (
      <div class="reader-notice" role="status">
        {notice.text}
      </div>
    );
  return (
    <div class="reader-notice reader-notice-lasting" role="alert">
      <span>{notice.text}</span>
      <button type="button" class="reader-notice-dismiss" aria-label={t('library.notice.dismiss')} title={t('library.notice.dismiss')} onClick={() => notice.show(null)}>
        ×
      </button>
    </div>
  );
}
