// The text blocks of a section: the paragraphs, list items, cells and
// headings that hold text, numbered once in document order, so that
// translations of a block find it again.

export const BLOCK_SELECTOR = 'p,li,blockquote,dd,dt,td,th,h1,h2,h3,h4,h5,h6';
export const TRANSLATION_BLOCK_CLASS = 'foliate-sidecar-block';
const INDEX_ATTRIBUTE = 'data-foliate-block-index';
const HAS_TEXT = /[\p{L}\p{N}]/u;

const inTranslationBlock = (el: Element) => !!el.closest(`.${TRANSLATION_BLOCK_CLASS}`);

// The element's text without its translation blocks (and, for a translation
// request, without ruby annotations), white space collapsed.
export function blockText(el: Element, forTranslation = false): string {
  const skip = forTranslation ? `.${TRANSLATION_BLOCK_CLASS}, rt, rp` : `.${TRANSLATION_BLOCK_CLASS}`;
  let text = '';
  const walk = (node: Node) => {
    for (let child = node.firstChild; child; child = child.nextSibling) {
      if (child.nodeType === 3) text += child.textContent ?? '';
      else if (child.nodeType === 1 && !(child as Element).matches(skip)) walk(child);
    }
  };
  walk(el);
  return text.replace(/\s+/g, ' ').trim();
}

// Text of the element outside the kept blocks nested in it.
function ownText(el: Element, nested: Set<Element>): string {
  let text = '';
  const walk = (node: Node) => {
    for (let child = node.firstChild; child; child = child.nextSibling) {
      if (child.nodeType === 3) text += child.textContent ?? '';
      else if (child.nodeType === 1 && !nested.has(child as Element) && !(child as Element).matches(`.${TRANSLATION_BLOCK_CLASS}`)) walk(child);
    }
  };
  walk(el);
  return text.trim();
}

export function numberTextBlocks(doc: Document): Element[] {
  const body = doc.body;
  if (!body) return [];
  const kept = Array.from(body.querySelectorAll(BLOCK_SELECTOR)).filter((el) => !inTranslationBlock(el) && HAS_TEXT.test(blockText(el)));
  kept.forEach((el, i) => {
    if (!el.hasAttribute(INDEX_ATTRIBUTE)) el.setAttribute(INDEX_ATTRIBUTE, String(i));
  });
  // A container whose text lies wholly in nested blocks gives way to them.
  const holders = new Set(
    kept.filter((el) => {
      const nested = new Set(kept.filter((other) => other !== el && el.contains(other)));
      return nested.size === 0 || ownText(el, nested) !== '';
    }),
  );
  return kept.filter((el) => {
    if (!holders.has(el)) return false;
    for (let up = el.parentElement; up; up = up.parentElement) if (holders.has(up)) return false;
    return true;
  });
}

export const blockIndexOf = (el: Element) => Number(el.getAttribute(INDEX_ATTRIBUTE));

export interface TranslationRequestItem {
  blockIndex: number;
  text: string;
  previousText: string | null;
  nextText: string | null;
}

const intersects = (el: Element, range: Range) => {
  try {
    return range.intersectsNode(el);
  } catch {
    return false;
  }
};

// The blocks to translate, with the texts around each, limited to the
// blocks that meet `range` when one is given.
export function listTextBlocks(doc: Document, range?: Range | null): TranslationRequestItem[] {
  const blocks = numberTextBlocks(doc).filter((el) => !el.closest('rt, rp'));
  const texts = blocks.map((el) => blockText(el, true));
  return blocks
    .map((el, i) => ({ el, item: { blockIndex: blockIndexOf(el), text: texts[i], previousText: texts[i - 1] ?? null, nextText: texts[i + 1] ?? null } }))
    .filter(({ el }) => !range || intersects(el, range))
    .map(({ item }) => item);
}
