// A long chapter's body handed to the frame that shows it as the nodes its
// document was parsed into, where it was written out as text and parsed
// again by the frame (a chapter of a few megabytes: a fifth of a second
// and more). The frame loads the document with an empty body of the same
// name and attributes, marked with a token; the frame's loader puts the
// held body in its place. The document's address, its policy, its head and
// everything around its body are the frame's own as before, and the body's
// nodes are the ones the frame would have parsed (the text is written out
// only by the XML serializer, whose output parses back into the same
// nodes once adjacent text is joined).
export const HELD_BODY_ATTRIBUTE = 'data-brindlequay-held-body';

const held = new Map<string, Element>();
let made = 0;

// Takes the body out of `doc`, leaving in its place an empty copy that
// carries the token under which the body is held; returns the token.
export function holdBody(doc: Document): string | null {
  const body = doc.body;
  if (!body) return null;
  const token = String(++made);
  const stand = body.cloneNode(false) as Element;
  stand.setAttribute(HELD_BODY_ATTRIBUTE, token);
  // (the text as the frame's parser would make it: adjacent text joined,
  // none empty)
  body.normalize();
  body.replaceWith(stand);
  held.set(token, body);
  return token;
}

// Lets go of a body no frame took.
export function dropHeldBody(token: string): void {
  held.delete(token);
}

// The pictures of `body` loaded or failed, as a frame's load waits for
// those its parser met (a picture loaded only once near the view is not
// waited for).
function picturesSettled(body: Element): Promise<void> {
  const waiting = Array.from(body.getElementsByTagName('img')).filter((img) => !img.complete && img.getAttribute('loading')?.toLowerCase() !== 'lazy');
  return Promise.all(
    waiting.map(
      (img) =>
        new Promise<void>((resolve) => {
          img.addEventListener('load', () => resolve(), { once: true });
          img.addEventListener('error', () => resolve(), { once: true });
        }),
    ),
  ).then(() => {});
}

// The most pictures decoded before a handed-over body is first shown.
const kMostDecoded = 64;

// Decodes the pictures of `doc` that `laidOut` tells laid out (the first
// kMostDecoded): pictures put in after the frame's document loaded are
// otherwise drawn a frame after the page that shows them.
export async function decodeLaidOutPictures(doc: Document, laidOut: (el: Element) => boolean): Promise<void> {
  const pictures = Array.from(doc.body?.getElementsByTagName('img') ?? []).filter(laidOut).slice(0, kMostDecoded);
  await Promise.all(pictures.map((img) => img.decode?.().catch(() => {})));
}

// Puts the body held for the empty body of `doc` in its place, once its
// pictures have loaded; false when `doc`'s body holds no place for one.
// A body no longer held (let go of with its document) leaves the empty one.
export async function adoptHeldBody(doc: Document): Promise<boolean> {
  const stand = doc.body;
  const token = stand?.getAttribute(HELD_BODY_ATTRIBUTE);
  if (!stand || !token) return false;
  const body = held.get(token);
  held.delete(token);
  if (!body) {
    stand.removeAttribute(HELD_BODY_ATTRIBUTE);
    return true;
  }
  stand.replaceWith(doc.adoptNode(body));
  await picturesSettled(body);
  return true;
}
