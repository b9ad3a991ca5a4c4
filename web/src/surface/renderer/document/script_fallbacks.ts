// The content a document offers in place of what it cannot show. With book
// scripts off, an <object> that embeds a scripted document (or a script)
// shows the content written inside it instead. An epub:switch shows its first
// case the web view renders, or its default.

const XHTML_NS = 'http://www.w3.org/1999/xhtml';
const OPS_NS = 'http://www.idpf.org/2007/ops';

// The markup the web view renders itself, as epub:case names it.
const RENDERED_NAMESPACES = new Set([XHTML_NS, 'http://www.w3.org/2000/svg', 'http://www.w3.org/1998/Math/MathML']);

const SCRIPT_TYPES = new Set(['application/javascript', 'text/javascript', 'application/ecmascript', 'text/ecmascript']);

// The book path `href` names from the document at `base` (a book path);
// null for an address outside the book.
export function bookPath(base: string, href: string): string | null {
  try {
    const root = 'http://book.invalid/';
    const url = new URL(href, root + base);
    if (url.origin !== 'http://book.invalid') return null;
    return decodeURIComponent(url.pathname.slice(1));
  } catch {
    return null;
  }
}

// Puts the children of `el` in its place.
function unwrap(el: Element, keep: (child: Node) => boolean = () => true): void {
  const parent = el.parentNode;
  if (!parent) return;
  for (const child of Array.from(el.childNodes)) if (keep(child)) parent.insertBefore(child, el);
  el.remove();
}

function hasFallbackContent(el: Element): boolean {
  return Array.from(el.childNodes).some((n) => (n.nodeType === 1 ? (n as Element).localName !== 'param' : !!n.textContent?.trim()));
}

function isScriptObject(el: Element, base: string, isScripted: (path: string) => boolean): boolean {
  const type = (el.getAttribute('type') ?? '').split(';')[0].trim().toLowerCase();
  if (SCRIPT_TYPES.has(type)) return true;
  const data = el.getAttribute('data');
  if (!data) return false;
  const path = bookPath(base, data);
  return path !== null && isScripted(path);
}

// With scripts off: each <object> embedding a scripted document or a script
// is replaced by its fallback content (its <param> children dropped), when it
// has any. `name` is the document's own book path.
export function showScriptFallbacks(doc: Document, name: string, isScripted: (path: string) => boolean): void {
  const objects: Element[] = Array.from(doc.getElementsByTagName('object'));
  // Innermost first: an inner object's fallback moves with its outer one's.
  for (const el of objects.reverse()) {
    if (!el.isConnected || !isScriptObject(el, name, isScripted) || !hasFallbackContent(el)) continue;
    unwrap(el, (child) => !(child.nodeType === 1 && (child as Element).localName === 'param'));
  }
}

// Each epub:switch becomes the content of its first case whose required
// namespace the web view renders, or of its default (nothing without one).
export function resolveSwitches(doc: Document): void {
  const switches = Array.from(doc.getElementsByTagName('*')).filter((el) => el.namespaceURI === OPS_NS && el.localName === 'switch');
  for (const sw of switches.reverse()) {
    if (!sw.isConnected) continue;
    const parts = Array.from(sw.children).filter((c) => c.namespaceURI === OPS_NS);
    const chosen =
      parts.find((c) => c.localName === 'case' && RENDERED_NAMESPACES.has((c.getAttribute('required-namespace') ?? '').trim())) ??
      parts.find((c) => c.localName === 'default');
    if (!chosen) {
      sw.remove();
      continue;
    }
    sw.parentNode?.insertBefore(chosen, sw);
    sw.remove();
    unwrap(chosen);
  }
}
