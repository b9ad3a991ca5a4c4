// A short line over the page that goes by itself after a while: what came
// of exporting or sharing from the notes panel or of a selection's action,
// a book's recording too large to read, a book whose scripts were turned
// off after their stops.
import { useEffect, useState } from 'preact/hooks';

const kShownMs = 4000;

export interface ReaderNotice {
  text: string | null;
  // Shows `text` in place of the line shown, for its own while.
  show(text: string | null): void;
}

export function useReaderNotice(): ReaderNotice {
  const [text, setText] = useState<string | null>(null);
  useEffect(() => {
    if (!text) return;
    const timer = setTimeout(() => setText(null), kShownMs);
    return () => clearTimeout(timer);
  }, [text]);
  return { text, show: setText };
}

export function ReaderNoticeLine({ notice }: { notice: ReaderNotice }) {
  if (!notice.text) return null;
  return (
    <div class="reader-notice" role="status">
      {notice.text}
    </div>
  );
}
