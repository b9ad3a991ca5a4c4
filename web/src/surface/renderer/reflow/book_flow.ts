// How a book asks its reflowable sections to be shown: in pages, or as a
// scroll, each section alone ("scrolled-doc") or one after the other as one
// scroll ("scrolled-continuous"). The package says it for the whole book and
// each spine item may say otherwise; "auto" leaves it to the reader.
import type { Flow, SurfaceLayout } from '../../protocol';

export type DeclaredFlow = 'paginated' | 'scrolled-doc' | 'scrolled-continuous' | 'auto';

const kFlows: readonly DeclaredFlow[] = ['paginated', 'scrolled-doc', 'scrolled-continuous', 'auto'];

const flowNamed = (value: unknown): DeclaredFlow | null => {
  const name = typeof value === 'string' ? value.trim() : '';
  return kFlows.includes(name as DeclaredFlow) ? (name as DeclaredFlow) : null;
};

interface FlowBook {
  rendition?: { flow?: unknown } | null;
  sections?: unknown[];
  resources?: { spine?: Array<{ idref: string; properties?: string[] }>; getItemByID?: (id: string) => unknown };
}

// The flow each section asks for, in section order (the spine items that
// name a manifest item): its own spine item's, else the package's.
export function declaredFlows(book: FlowBook): DeclaredFlow[] {
  const whole = flowNamed(book.rendition?.flow) ?? 'auto';
  const count = Array.isArray(book.sections) ? book.sections.length : 0;
  const flows: DeclaredFlow[] = Array.from({ length: count }, () => whole);
  const spine = book.resources?.spine;
  const itemOf = book.resources?.getItemByID?.bind(book.resources);
  if (!Array.isArray(spine) || !itemOf) return flows;
  spine
    .filter((item) => itemOf(item.idref))
    .forEach((item, i) => {
      const own = item.properties?.map((p) => flowNamed(/^(?:rendition:)?flow-(.*)$/.exec(p)?.[1])).find((f) => f);
      if (own && i < count) flows[i] = own;
    });
  return flows;
}

// The flow a section is shown in: the reader's own choice for the book
// when there is one, else the section's, else the reader's usual flow.
export function sectionFlow(declared: DeclaredFlow | undefined, layout: Pick<SurfaceLayout, 'flow' | 'flowChosen'>): Flow {
  if (layout.flowChosen) return layout.flow;
  if (declared === 'paginated') return 'paginated';
  if (declared === 'scrolled-doc' || declared === 'scrolled-continuous') return 'scrolled';
  return layout.flow;
}

// The flow the book as a whole asks for, as the reader's toolbar shows it;
// null when it leaves it to the reader.
export function bookFlow(book: FlowBook): Flow | null {
  const whole = flowNamed(book.rendition?.flow);
  if (whole === 'paginated') return 'paginated';
  if (whole === 'scrolled-doc' || whole === 'scrolled-continuous') return 'scrolled';
  return null;
}
