// The direction a block of text takes when its markup declares none, as the
// web's `dir="auto"` finds it: that of its first letter of a strong
// direction. Letters of the scripts written right to left give "rtl", any
// other letter "ltr"; digits, punctuation and spaces are passed over, and
// so is the text of an element that declares a direction of its own, or
// that is not read (a script, a style). Null when no letter is found.
const RIGHT_TO_LEFT_LETTER =
  /[\p{Script=Hebrew}\p{Script=Arabic}\p{Script=Syriac}\p{Script=Thaana}\p{Script=Nko}\p{Script=Samaritan}\p{Script=Mandaic}\p{Script=Adlam}\p{Script=Hanifi_Rohingya}]/u;
const LETTER = /\p{L}/u;
const UNREAD = new Set(['script', 'style', 'template']);

export function firstStrongDirection(root: Node): 'rtl' | 'ltr' | null {
  const doc = root.ownerDocument ?? (root as Document);
  const walker = doc.createTreeWalker(root, 0x1 | 0x4 /* elements and text */, {
    acceptNode(node) {
      if (node.nodeType !== 1) return 1; // FILTER_ACCEPT
      const el = node as Element;
      // Rejected, so that its text is not walked.
      return UNREAD.has(el.localName) || (el !== root && el.hasAttribute('dir')) ? 2 : 3; // FILTER_REJECT : FILTER_SKIP
    },
  });
  for (let node = walker.nextNode(); node; node = walker.nextNode()) {
    const text = node.nodeValue ?? '';
    const at = text.search(LETTER);
    if (at < 0) continue;
    return RIGHT_TO_LEFT_LETTER.test(String.fromCodePoint(text.codePointAt(at)!)) ? 'rtl' : 'ltr';
  }
  return null;
}
