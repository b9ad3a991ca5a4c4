// The web engine's own menu of a page (Back, Forward, Stop, Reload) has no
// place in the program: it reads in the engine's language, whatever the
// interface language is, and Reload starts the whole page over. A right
// click (or the menu key) that no control of the page answers shows nothing,
// except on text, where the engine's menu serves: in a text field (cut, copy,
// paste, spelling) and on selected text (copy).

const kTextInputs = new Set(['text', 'search', 'url', 'email', 'password', 'tel', 'number']);

function onText(target: EventTarget | null, doc: Document): boolean {
  const el = target instanceof Element ? target : null;
  if (el instanceof HTMLTextAreaElement) return true;
  if (el instanceof HTMLInputElement) return kTextInputs.has(el.type);
  if (el?.closest('[contenteditable]:not([contenteditable="false"])')) return true;
  const selection = doc.getSelection();
  return !!selection && !selection.isCollapsed && selection.toString().trim() !== '';
}

export function keepEngineMenuToText(doc: Document = document): void {
  doc.addEventListener('contextmenu', (e) => {
    if (!e.defaultPrevented && !onText(e.target, doc)) e.preventDefault();
  });
}
