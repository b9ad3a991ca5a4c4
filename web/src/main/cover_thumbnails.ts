// Cover thumbnails of the library: the back end makes them in a few size
// buckets and keeps them in its cache; the page asks for a book's cover at
// the size of its tile, once per cover and size, and loads the file through
// the asset protocol. A file the page cannot show is discarded once and
// asked for again.
import { asset_url } from '../asset_url';
import { invoke, type BookRow, type CoverThumbnailPriority } from '../ipc';

// The back end's bucket boundaries: a tile edge up to 216 device pixels is
// served by the 256 bucket, up to 433 by 512, up to 867 by 1024, beyond by
// 1400. Asking with the bucket's own largest edge makes tiles of one bucket
// share one request.
const kBucketEdges = [216, 433, 867, 1400];

export function bucketEdge(displayEdge: number): number {
  const edge = Math.max(1, Math.ceil(displayEdge));
  return kBucketEdges.find((b) => edge <= b) ?? kBucketEdges[kBucketEdges.length - 1];
}

export function hasStoredCover(book: Pick<BookRow, 'cover_path'>): boolean {
  const path = book.cover_path?.trim() ?? '';
  return path !== '' && !path.startsWith('data:');
}

// One request per book, cover and bucket; a changed cover is a new key.
export function thumbnailKey(book: Pick<BookRow, 'uuid' | 'cover_path' | 'cover_sha256'>, edge: number): string {
  return `${book.uuid}|${book.cover_sha256 ?? ''}|${book.cover_path ?? ''}|${bucketEdge(edge)}`;
}

type Resolve = (bookUuid: string, edge: number, priority: CoverThumbnailPriority) => Promise<string>;

const askBackEnd: Resolve = async (bookUuid, edge, priority) => {
  const thumb = await invoke('resolve_book_cover_thumbnail', {
    request: { bookUuid, displayLongEdgePixels: edge, priority },
  });
  return thumb.path;
};

export class ThumbnailLoader {
  private readonly known = new Map<string, Promise<string>>();
  // The URLs already answered, for a tile that can show its picture in its
  // first frame.
  private readonly answered = new Map<string, string>();
  private readonly discarded = new Set<string>();
  // Tiles on the page that wait for a warmed picture, by key.
  private readonly waiting = new Map<string, Set<(url: string) => void>>();

  constructor(
    private readonly resolve: Resolve = askBackEnd,
    private readonly discard: (path: string) => Promise<unknown> = (path) =>
      invoke('discard_corrupt_book_cover_thumbnail', { path }),
    private readonly toUrl: (path: string) => string = asset_url,
  ) {}

  // The asset URL of the book's thumbnail for a tile of `displayEdge`
  // device pixels; null for a book without a stored cover.
  url(book: BookRow, displayEdge: number, priority: CoverThumbnailPriority = 'visible'): Promise<string> | null {
    if (!hasStoredCover(book)) return null;
    const key = thumbnailKey(book, displayEdge);
    let known = this.known.get(key);
    if (!known) {
      known = this.resolve(book.uuid, bucketEdge(displayEdge), priority).then(this.toUrl);
      known.then(
        (url) => this.known.get(key) === known && this.answered.set(key, url),
        // A failed request may be asked again later (the back end holds a
        // failing cover back on its own).
        () => this.known.delete(key),
      );
      this.known.set(key, known);
    }
    return known;
  }

  // The URL of the book's thumbnail for a tile of `displayEdge` when it has
  // been answered already, at once; null otherwise.
  answeredUrl(book: BookRow, displayEdge: number): string | null {
    if (!hasStoredCover(book)) return null;
    return this.answered.get(thumbnailKey(book, displayEdge)) ?? null;
  }

  // Calls `ready` with the URL once warming has loaded the book's picture
  // for a tile of `displayEdge`: a tile drawn (hidden) before its picture
  // was warmed takes it then, and shows it in the frame that shows the
  // view. Returns the call that stops waiting.
  whenWarmed(book: BookRow, displayEdge: number, ready: (url: string) => void): () => void {
    const key = thumbnailKey(book, displayEdge);
    let tiles = this.waiting.get(key);
    if (!tiles) this.waiting.set(key, (tiles = new Set()));
    tiles.add(ready);
    return () => {
      tiles.delete(ready);
      if (tiles.size === 0 && this.waiting.get(key) === tiles) this.waiting.delete(key);
    };
  }

  // Asks for the thumbnails of tiles about to be shown and has the engine
  // load them, so that the tiles show their pictures in their first frame;
  // resolves when all have settled.
  async warm(books: BookRow[], displayEdge: number, load: (url: string) => Promise<unknown> = loadImage): Promise<void> {
    const warmed = async (book: BookRow, url: string) => {
      await load(url);
      const key = thumbnailKey(book, displayEdge);
      if (this.answered.get(key) !== url) return;
      for (const ready of [...(this.waiting.get(key) ?? [])]) ready(url);
    };
    await Promise.allSettled(
      books.map((book) => this.url(book, displayEdge, 'visible')?.then((url) => warmed(book, url))).filter((p) => p !== undefined),
    );
  }

  // The page could not show `url`: the file is discarded once and the next
  // request makes it again. False when it was discarded before.
  async failed(book: BookRow, displayEdge: number, path: string): Promise<boolean> {
    const key = thumbnailKey(book, displayEdge);
    this.known.delete(key);
    this.answered.delete(key);
    if (this.discarded.has(key)) return false;
    this.discarded.add(key);
    try {
      await this.discard(path);
    } catch {
      // Already gone, or outside the cache: asking again is all there is.
    }
    return true;
  }
}

// Loads the picture at `url` into the engine's memory cache, where an <img>
// of the same URL finds it. It is not decoded ahead: a tile's picture is
// small, and the tile made ready decodes it with the frame that shows it.
// The engine decodes each picture asked for with decode() on a thread of its
// own, one after the other, and on a busy machine each of those threads
// waits for a processor: fifteen pictures took 60 ms there, and a click on
// the Library tab meanwhile waited for the last.
function loadImage(url: string): Promise<unknown> {
  const image = new Image();
  image.src = url;
  if (image.complete) return Promise.resolve();
  return new Promise((done, fail) => {
    image.onload = done;
    image.onerror = fail;
  });
}

export const thumbnails = new ThumbnailLoader();

// The path of an asset URL again (for discarding).
export function assetPath(url: string): string {
  return decodeURIComponent(url.replace(/^asset:\/\/localhost/, ''));
}
