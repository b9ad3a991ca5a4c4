// @vitest-environment happy-dom
import { beforeAll, describe, expect, it } from 'vitest';
import { keepEngineMenuToText } from './page_menu';

describe("the engine's own page menu", () => {
  beforeAll(() => keepEngineMenuToText(document));

  // Whether a right click on the element `pick` finds in the markup leaves
  // the engine's menu to show.
  function engineMenuShown(markup: string, pick: string, select?: string): boolean {
    document.body.innerHTML = markup;
    const selection = document.getSelection()!;
    selection.removeAllRanges();
    if (select) {
      const range = document.createRange();
      range.selectNodeContents(document.querySelector(select)!);
      selection.addRange(range);
    }
    const event = new MouseEvent('contextmenu', { bubbles: true, cancelable: true });
    document.querySelector(pick)!.dispatchEvent(event);
    return !event.defaultPrevented;
  }

  it.each([
    ['a button', '<button>Descending</button>', 'button', undefined, false],
    ['the page around the controls', '<main><p>Library</p></main>', 'main', undefined, false],
    ['a check box', '<input type="checkbox">', 'input', undefined, false],
    ['a text field', '<input type="text">', 'input', undefined, true],
    ['a search field', '<input type="search">', 'input', undefined, true],
    ['a text area', '<textarea></textarea>', 'textarea', undefined, true],
    ['a note being edited', '<div contenteditable="true"><p>a note</p></div>', 'p', undefined, true],
    ['selected text', '<p>some words</p>', 'p', 'p', true],
  ])('on %s: %s', (_name, markup, pick, select, shown) => {
    expect(engineMenuShown(markup, pick, select)).toBe(shown);
  });
});
