// A book's media queries on the orientation of its screen, answered by the
// page the reader shows. The web view would answer them for the section's
// frame, which the paginated layout makes as wide as all of the section's
// columns side by side: to it every book is always "landscape", whatever
// the shape of the pages. Each such query of the book's sheets is rewritten
// to a condition that holds or fails as the page is portrait (at least as
// tall as wide) or landscape, and rewritten again when the page changes
// shape.

// Sent to the document whose queries were answered anew.
export const PAGE_QUERIES_EVENT = 'brindlequay-page-queries';

const ORIENTATION = /\(\s*orientation\s*:\s*(portrait|landscape)\s*\)/gi;
// Conditions on the frame's width that always hold and never do: the frame
// is never a thousandth of a pixel wide.
const HOLDS = '(min-width: 0px)';
const FAILS = '(max-width: 0.001px)';

// The media text with each orientation feature answered for the page.
export function answerOrientation(media: string, portrait: boolean): string {
  return media.replace(ORIENTATION, (_, orientation: string) => ((orientation.toLowerCase() === 'portrait') === portrait ? HOLDS : FAILS));
}

interface WithMedia {
  media: MediaList;
}

// The book's own media texts, by the rule or sheet that holds them.
const originals = new WeakMap<object, string>();

function answer(owner: WithMedia, portrait: boolean): boolean {
  let original = originals.get(owner);
  if (original === undefined) {
    original = owner.media?.mediaText ?? '';
    originals.set(owner, original);
  }
  if (!/orientation/i.test(original)) return false;
  const wanted = answerOrientation(original, portrait);
  if (owner.media.mediaText === wanted) return false;
  owner.media.mediaText = wanted;
  return true;
}

function rulesOf(list: { cssRules: CSSRuleList }): CSSRule[] {
  try {
    return Array.from(list.cssRules);
  } catch {
    return [];
  }
}

// Rules are told apart by their members: constructors belong to the
// section document's own realm.
function walk(rules: CSSRule[], portrait: boolean, seen: Set<CSSStyleSheet>): boolean {
  let changed = false;
  for (const rule of rules) {
    if ('media' in rule && (rule as unknown as WithMedia).media && !('selectorText' in rule)) changed = answer(rule as unknown as WithMedia, portrait) || changed;
    const imported = (rule as CSSImportRule).styleSheet;
    if ('href' in rule && imported && !seen.has(imported)) {
      seen.add(imported);
      changed = walk(rulesOf(imported), portrait, seen) || changed;
    } else if ('cssRules' in rule) changed = walk(rulesOf(rule as CSSGroupingRule), portrait, seen) || changed;
  }
  return changed;
}

// Answers the orientation queries of the document's sheets for a page of
// the size given; true when any of them changed.
export function answerPageQueries(doc: Document, pageWidth: number, pageHeight: number): boolean {
  if (!(pageWidth > 0 && pageHeight > 0)) return false;
  const portrait = pageHeight >= pageWidth;
  const seen = new Set<CSSStyleSheet>();
  let changed = false;
  for (const sheet of Array.from(doc.styleSheets)) {
    if (seen.has(sheet)) continue;
    seen.add(sheet);
    if (sheet.media && sheet.media.mediaText) changed = answer(sheet as unknown as WithMedia, portrait) || changed;
    changed = walk(rulesOf(sheet), portrait, seen) || changed;
  }
  return changed;
}
