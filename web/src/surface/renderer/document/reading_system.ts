// What a book's own scripts learn of the reader: `navigator.epubReadingSystem`
// in each of its documents (spine items and the documents they embed, XHTML
// and SVG alike). The object is defined by a small script put first in the
// document, which removes its own element before the book's scripts run, so
// the book's tree is as it was written.

declare const __BQ_APP_VERSION__: string;

export const kReadingSystemName = 'Brindle Quay';
export const kReadingSystemVersion: string = typeof __BQ_APP_VERSION__ === 'string' ? __BQ_APP_VERSION__ : '0';

// The features the reader supports for book scripts; every other name is
// answered false.
export const kReadingSystemFeatures = ['dom-manipulation', 'layout-changes', 'touch-events', 'mouse-events', 'keyboard-events', 'spine-scripting'] as const;

// The attribute on the surface page's root that names the layout the book is
// shown in; book documents read it up their chain of frames.
export const kLayoutStyleAttribute = 'data-bq-layout-style';

export type LayoutStyle = 'paginated' | 'scrolling';

export function layoutStyleOf(flow: string): LayoutStyle {
  return flow === 'scrolled' ? 'scrolling' : 'paginated';
}

// The script's text. It holds no "<" or "&", so it reads the same in XHTML
// and in HTML, however the document is written out.
export function readingSystemScript(): string {
  const features = JSON.stringify(Object.fromEntries(kReadingSystemFeatures.map((f) => [f, true])));
  return `(function () {
  var features = ${features};
  var own = Object.prototype.hasOwnProperty;
  function layoutStyle() {
    var w = window;
    var root = document.documentElement;
    var own = root && root.getAttribute(${JSON.stringify(kLayoutStyleAttribute)});
    if (own) return own;
    try {
      while (w.parent !== w) {
        w = w.parent;
        var style = w.document.documentElement.getAttribute(${JSON.stringify(kLayoutStyleAttribute)});
        if (style) return style;
      }
    } catch (e) {}
    return 'paginated';
  }
  var system = {
    name: ${JSON.stringify(kReadingSystemName)},
    version: ${JSON.stringify(kReadingSystemVersion)},
    hasFeature: function (feature) { return own.call(features, String(feature)); }
  };
  Object.defineProperty(system, 'layoutStyle', { get: layoutStyle, enumerable: true });
  try {
    Object.defineProperty(navigator, 'epubReadingSystem', { value: Object.freeze(system), enumerable: true });
  } catch (e) {}
  var self = document.currentScript;
  if (self) self.remove();
})();`;
}

const XHTML_NS = 'http://www.w3.org/1999/xhtml';
const SVG_NS = 'http://www.w3.org/2000/svg';

// Puts the script first in `doc`: first in an HTML head (or the root when
// there is none), first in an SVG root. Other documents are left as they are.
export function addReadingSystem(doc: Document): void {
  const root = doc.documentElement;
  if (!root) return;
  let script: Element;
  let parent: Element;
  if (root.namespaceURI === SVG_NS && root.localName === 'svg') {
    script = doc.createElementNS(SVG_NS, 'script');
    parent = root;
  } else if (root.localName === 'html' && (root.namespaceURI === XHTML_NS || root.namespaceURI === null)) {
    script = doc.createElementNS(XHTML_NS, 'script');
    parent = Array.from(root.children).find((el) => el.localName === 'head') ?? root;
  } else {
    return;
  }
  script.textContent = readingSystemScript();
  parent.insertBefore(script, parent.firstChild);
}
