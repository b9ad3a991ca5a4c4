// Sound and video in a book's pages. The engine's first sound from a media
// element that was loaded and then left paused comes as late as the element
// waited (with a sound server, a player pressed ten seconds after its page
// loaded stays silent for ten seconds, its clock standing at the start or
// running on in silence), while an element played as soon as it is loaded
// sounds at once. So an element's first Play starts it again from a fresh
// load, at the place it was asked to play from.

interface PageMedia {
  currentTime: number;
  readonly paused: boolean;
  load(): void;
  play(): Promise<void>;
}

function isMedia(target: EventTarget | null): target is EventTarget & PageMedia {
  const node = target as { localName?: unknown; load?: unknown; play?: unknown } | null;
  return !!node && (node.localName === 'audio' || node.localName === 'video') && typeof node.load === 'function' && typeof node.play === 'function';
}

// Watches the media elements of a section's document.
export function freshenPageMedia(doc: Document): void {
  const played = new WeakSet<object>();
  doc.addEventListener(
    'play',
    (event) => {
      const media = event.target;
      if (!isMedia(media) || played.has(media)) return;
      played.add(media);
      const from = media.currentTime;
      console.debug('[media] a page player is played for the first time: it starts from a fresh load');
      media.load();
      if (from > 0) media.currentTime = from;
      void media.play().catch(() => {});
    },
    true,
  );
}
