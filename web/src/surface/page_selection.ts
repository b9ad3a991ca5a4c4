// The reader's selection on the pages, made with the pointer or with the
// keyboard's steps, told to the reader page with where it stands.
import { offsetOf, pointAt, sectionText, selectionStart, stepFocus, type SelectUnit } from './renderer/text/keyboard_selection';
import { anchorOf, readingSection, sectionDocument, type SurfaceState } from './surface_state';

export class PageSelection {
  constructor(private readonly surface: SurfaceState) {}

  // A selection made with the pointer or the keyboard is reported when it
  // settles; a collapsed one clears the menu. `index`: the section whose
  // document it is, or where to read it from when the document shows one
  // page after another.
  watch(doc: Document, index: number | (() => number | null)): void {
    const report = () => {
      const at = typeof index === 'function' ? index() : index;
      if (at !== null) this.report(doc, at);
    };
    doc.addEventListener('pointerup', () => setTimeout(report, 0));
    doc.addEventListener('keyup', (e) => e.shiftKey && report());
  }

  // One step of the keyboard's selection in the section shown: a selection
  // there (made with the pointer too) grows or shrinks from its moving end;
  // without one, a step forward starts at the page's first sentence.
  selectByKeys(unit: SelectUnit, forward: boolean): void {
    const index = readingSection(this.surface);
    const doc = index === null ? null : sectionDocument(this.surface, index);
    const selection = doc?.getSelection();
    if (index === null || !doc || !selection) return;
    const section = sectionText(doc);
    const locale = doc.documentElement?.lang || undefined;
    let anchor: number | null = null;
    let focus: number | null = null;
    if (!selection.isCollapsed && selection.anchorNode && selection.focusNode) {
      anchor = offsetOf(section, selection.anchorNode, selection.anchorOffset);
      focus = offsetOf(section, selection.focusNode, selection.focusOffset);
    }
    if (anchor === null || focus === null || focus < anchor) {
      const shown = (this.surface.view?.lastLocation as { range?: Range } | null)?.range;
      if (!forward || !shown || shown.startContainer.ownerDocument !== doc) return;
      const pageStart = offsetOf(section, shown.startContainer, shown.startOffset) ?? 0;
      const pageEnd = offsetOf(section, shown.endContainer, shown.endOffset) ?? section.text.length;
      anchor = focus = selectionStart(section.text, pageStart, pageEnd, locale);
    }
    const next = stepFocus(section.text, anchor, focus, unit, forward, locale);
    const from = pointAt(section, anchor);
    const to = pointAt(section, next);
    if (next <= anchor || !from || !to) {
      selection.removeAllRanges();
      return this.surface.post({ type: 'selection-cleared' });
    }
    selection.setBaseAndExtent(from.node, from.offset, to.node, to.offset);
    this.report(doc, index);
  }

  private report(doc: Document, index: number): void {
    const selection = doc.getSelection();
    if (!selection || selection.isCollapsed || selection.rangeCount === 0) return this.surface.post({ type: 'selection-cleared' });
    const range = selection.getRangeAt(0);
    const text = selection.toString().trim();
    const view = this.surface.view;
    if (!text || !view) return;
    const rects = range.getClientRects();
    const first = rects[0] ?? range.getBoundingClientRect();
    const last = rects[rects.length - 1] ?? first;
    const a = anchorOf(first, doc);
    this.surface.post({ type: 'selection', cfi: view.getCFI(index, range), text, anchor: { ...a, bottom: anchorOf(last, doc).bottom } });
  }
}
