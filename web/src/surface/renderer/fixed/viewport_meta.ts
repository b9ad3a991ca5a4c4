// The properties of a fixed-layout page's `viewport` meta ("width=600,
// height=800"). Commas separate them by the rule; books also use
// semicolons and spaces, which are taken too. A property given twice keeps
// its first value.
export function parseViewport(content: string | null | undefined): Record<string, string> | null {
  if (typeof content !== 'string') return null;
  const props: Record<string, string> = {};
  for (const part of content.split(/[,;\s]/)) {
    if (!part) continue;
    const [name, value = ''] = part.split('=').map((x) => x.trim());
    if (name && !Object.hasOwn(props, name)) props[name] = value;
  }
  return props;
}

export interface PageSize {
  width: number;
  height: number;
}

const SVG_NS = 'http://www.w3.org/2000/svg';

const positive = (value: unknown): number | null => {
  const n = typeof value === 'number' ? value : parseFloat(String(value ?? ''));
  return Number.isFinite(n) && n > 0 ? n : null;
};

const sizeOf = (width: unknown, height: unknown): PageSize | null => {
  const w = positive(width);
  const h = positive(height);
  return w && h ? { width: w, height: h } : null;
};

// Whether a section's document is an SVG document (not an XHTML page that
// holds an SVG picture).
export function isSvgDocument(doc: Document): boolean {
  const root = doc.documentElement;
  return root?.localName === 'svg' && root.namespaceURI === SVG_NS;
}

// The size, in CSS pixels, that a fixed page is laid out at: an SVG
// document's viewBox (else its own width and height in pixels), the page's
// viewport meta, the book's viewport (`bookViewport`, as the package gives
// it), else the natural size of the page's first picture. Null when none of
// them gives one.
export function fixedPageSize(doc: Document, bookViewport?: unknown): PageSize | null {
  const root = doc.documentElement;
  if (isSvgDocument(doc)) {
    const box = root.getAttribute('viewBox')?.trim().split(/[\s,]+/) ?? [];
    const width = root.getAttribute('width') ?? '';
    const height = root.getAttribute('height') ?? '';
    return sizeOf(box[2], box[3]) ?? (/%/.test(width + height) ? null : sizeOf(width, height));
  }
  const meta = parseViewport(doc.querySelector('meta[name="viewport"]')?.getAttribute('content'));
  const own = meta && sizeOf(meta.width, meta.height);
  if (own) return own;
  const book = typeof bookViewport === 'string' ? parseViewport(bookViewport) : (bookViewport as Record<string, unknown> | null | undefined);
  const given = book && sizeOf(book.width, book.height);
  if (given) return given;
  const img = doc.querySelector('img');
  return img ? sizeOf(img.naturalWidth, img.naturalHeight) : null;
}
