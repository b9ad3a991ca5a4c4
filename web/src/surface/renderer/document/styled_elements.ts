// The elements of a document that the rules of its sheets declaring some
// property may style, found by the rules' selectors in the parsed document
// (a selector of a box before or after an element, or of its first line or
// letter, finds that element), and those whose style attribute declares it.
// A selector past those read, or nested past the rules read, is taken to
// find every element.
import { HELD_MARK, rewriteAroundOpaque } from '../reflow/publication_css';
import { mapStyleRules } from '../reflow/style_rules';

// The most selectors looked up in a document, over all its sheets.
const kMostSelectors = 2_000;
const kHeld = new RegExp(`${HELD_MARK}(\\d+)${HELD_MARK}`, 'g');
const kPseudoElement = /::?(?:before|after|first-line|first-letter|marker|placeholder|selection|backdrop|cue|part\([^)]*\)|slotted\([^)]*\))/gi;

// `declares` tests a block of declarations (a pattern without the g flag);
// `skip` tells the selectors not looked up.
export function styledElements(doc: Document, sheets: readonly string[], declares: RegExp, skip: (selector: string) => boolean = () => false): Set<Element> {
  const found = new Set<Element>();
  let looked = 0;
  let every = false;
  const add = (selector: string) => {
    if (every || skip(selector)) return;
    if (++looked > kMostSelectors) {
      every = true;
      return;
    }
    try {
      for (const el of Array.from(doc.querySelectorAll(selector.replace(kPseudoElement, '') || '*'))) found.add(el);
    } catch {
      // a selector the engine does not read styles nothing
    }
  };
  for (const css of sheets) {
    if (every) break;
    if (!declares.test(css)) continue;
    rewriteAroundOpaque(css, (text, held) =>
      mapStyleRules(
        text,
        (selectors, body) => {
          if (declares.test(body)) for (const s of selectors) add(s.replace(kHeld, (_, i: string) => held[Number(i)]).trim());
          return selectors;
        },
        (block) => {
          if (declares.test(block)) every = true;
          return true;
        },
      ),
    );
  }
  if (every) return new Set(Array.from(doc.getElementsByTagName('*')));
  for (const el of Array.from(doc.querySelectorAll('[style]'))) if (declares.test(el.getAttribute('style') ?? '')) found.add(el);
  return found;
}
