// The blob: addresses of a book's parts belong to the book's own origin.
// The renderer makes blob: addresses of the parts it prepares (style sheets,
// pictures, documents, a note's page) and points the book's documents at
// them; an address belongs to the origin of the document that made it, and
// a document loads no blob: address of another origin. The surface page of
// a book whose scripts run is of another origin than the book's documents:
// its addresses are made in an empty page of the book's origin instead, a
// frame of the surface's that lives as long as the book is shown. A
// document loaded from such an address is then of the book's origin too, as
// the book's own documents are, never of the surface page's.
const nativeCreate = URL.createObjectURL.bind(URL);
const nativeRevoke = URL.revokeObjectURL.bind(URL);

interface Realm {
  frame: HTMLIFrameElement;
  urls: typeof URL;
  prefix: string;
}

let realm: Realm | null = null;
let installed = false;

function install(): void {
  if (installed) return;
  installed = true;
  URL.createObjectURL = (object: Blob | MediaSource) => (realm ? realm.urls.createObjectURL(object) : nativeCreate(object));
  URL.revokeObjectURL = (url: string) => (realm && url.startsWith(realm.prefix) ? realm.urls.revokeObjectURL(url) : nativeRevoke(url));
}

const originOf = (address: string) => {
  const url = new URL(address);
  return `${url.protocol}//${url.host}`;
};

// Makes the blob: addresses of the book whose files lie at `filesBase` (its
// empty page there) from now on, in the book's origin when that is not this
// page's; resolves once they are. The book shown before lets go of its own.
export async function makeBlobsInBookOrigin(filesBase: string | null, doc: Document = document): Promise<void> {
  install();
  realm?.frame.remove();
  realm = null;
  if (!filesBase || originOf(filesBase) === originOf(doc.location.href)) return;
  const frame = doc.createElement('iframe');
  frame.hidden = true;
  frame.setAttribute('aria-hidden', 'true');
  frame.tabIndex = -1;
  await new Promise<void>((resolve) => {
    frame.addEventListener('load', () => resolve(), { once: true });
    frame.src = filesBase;
    doc.body.append(frame);
  });
  const urls = (frame.contentWindow as (Window & { URL?: typeof URL }) | null)?.URL;
  if (!urls || !frame.isConnected) return void frame.remove();
  realm = { frame, urls, prefix: `blob:${originOf(filesBase)}/` };
}
