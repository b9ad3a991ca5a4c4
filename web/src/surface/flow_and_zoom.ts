// The reader page's flow, columns and margins as the pages are laid out,
// each section in the flow it asks for, the zoom of fixed pages, and the
// page size a book's viewport units refer to.
import { kDefaultZoom, layoutZoom, pageUnit, type PageZoom } from '../reader/page_zoom';
import type { PageStyles } from './page_styles';
import { topInsetOf, type SurfaceLayout } from './protocol';
import { sectionFlow, type DeclaredFlow } from './renderer/reflow/book_flow';
import { SCRIPTS_ATTRIBUTE, SPLIT_ATTRIBUTE } from './renderer/reflow/layout_chunks';
import { kLayoutStyleAttribute, layoutStyleOf } from './renderer/document/reading_system';
import { settlePlace, type SurfaceState } from './surface_state';

export class FlowAndZoom {
  // The layout the reader page sent last.
  layout: SurfaceLayout | null = null;
  // The flow each section of the open book asks for.
  sectionFlows: DeclaredFlow[] = [];
  // The zoom of the fixed pages.
  zoom: PageZoom = kDefaultZoom;

  constructor(
    private readonly surface: SurfaceState,
    private readonly styles: PageStyles,
  ) {
    addEventListener('resize', () => {
      // The place of a page turn not yet worked out is that of the layout
      // before the resize.
      settlePlace(surface);
      for (const { doc } of surface.view?.getContents() ?? []) if (doc) this.setViewportSize(doc);
    });
  }

  applyZoom(zoom: PageZoom): void {
    this.zoom = zoom;
    const view = this.surface.view;
    if (view?.isFixedLayout) view.setLayout({ zoom: layoutZoom(zoom, pageUnit(this.surface.showsPDF)) });
  }

  // The reader page's flow and columns with the theme's margins; a theme
  // without two pages side by side keeps one column. A fixed layout passes
  // them on to the items of the book that reflow.
  apply(layout: SurfaceLayout | null): void {
    this.layout = layout;
    const { view, allowScripts, currentSection } = this.surface;
    if (layout) {
      // On the surface page, and on each document shown (a book's script
      // may not reach the page, of another origin than its own).
      document.documentElement.setAttribute(kLayoutStyleAttribute, layoutStyleOf(layout.flow));
      for (const { doc } of view?.getContents() ?? []) keepLayoutStyle(doc ?? undefined);
    }
    if (!layout || !view?.opened) return;
    const appearance = this.styles.appearance;
    const columns = appearance && !appearance.doubleColumn ? 1 : layout.maxColumns;
    const margin = (value: number | undefined) => Math.min(124, Math.max(0, Number.isFinite(value) ? value! : 50));
    view.setLayout({ [SCRIPTS_ATTRIBUTE]: allowScripts });
    view.setSectionFlows(
      // Each section in the flow it asks for, unless the reader chose one.
      (index: number) => sectionFlow(this.sectionFlows[index], layout),
      // A book read as one scroll has its sections stacked, unless the
      // reader reads it in pages.
      (index: number) => this.sectionFlows[index] === 'scrolled-continuous' && sectionFlow(this.sectionFlows[index], layout) === 'scrolled',
    );
    const top = Math.round(margin(appearance?.verticalMargin) * 0.96);
    const inset = topInsetOf(layout);
    view.setLayout({
      flow: sectionFlow(this.sectionFlows[currentSection ?? 0], layout),
      'max-column-count': String(columns),
      'max-inline-size': '720px',
      gap: `${Math.round(margin(appearance?.horizontalMargin) * 1.2) / 10}%`,
      // The reader's bars over the top of the page (the read-aloud bar, a
      // top bar in more than one row) push the text down; the bottom keeps
      // its margin.
      margin: `${top}px`,
      'margin-top': `${inset}px`,
      [SPLIT_ATTRIBUTE]: '',
    });
    // Fixed pages have no margin to grow: they are scaled to the space below
    // the read-aloud bar, which would otherwise cover their top.
    view.setPagesTop(view.isFixedLayout ? topInsetOf(layout, true) : 0);
  }

  // The page size that the rewritten viewport units of a book's styles
  // refer to.
  setViewportSize(doc: Document): void {
    const root = doc.documentElement;
    const stage = this.surface.stage;
    root?.style.setProperty('--brindlequay-viewport-width', `${stage.clientWidth || innerWidth}px`);
    root?.style.setProperty('--brindlequay-viewport-height', `${stage.clientHeight || innerHeight}px`);
  }
}

// The layout the surface page holds, kept on `doc` for the book's scripts.
export function keepLayoutStyle(doc: Document | null | undefined): void {
  const style = document.documentElement.getAttribute(kLayoutStyleAttribute);
  if (style && doc?.documentElement) doc.documentElement.setAttribute(kLayoutStyleAttribute, style);
}
