// How the open book flows in the reader page: in pages or scrolled, as the
// user chose it for the book or as the book asks, the button that changes
// it, and the layout the surface is told, whose text starts below the bars
// that stand over the top of the page.
import { useEffect, useRef, useState } from 'preact/hooks';
import { t } from '../i18n';
import type { SurfaceLayout, ToSurface } from '../surface/protocol';
import { shownFlow, storeChosenFlow, type FlowChoice } from './flow_choice';
import { pageStorage } from './open_problems';

// Two columns at most; the renderer shows one where the window is narrow.
// `topInset`: how far down the page the reader's own bars cover it.
// `fixedTopInset`: that of fixed pages (the top bar left out).
export const layoutOf = ({ flow, chosen }: FlowChoice, topInset = 0, fixedTopInset = topInset): SurfaceLayout => ({ flow, flowChosen: chosen, maxColumns: 2, topInset, fixedTopInset });

export interface ReaderFlow {
  flow: FlowChoice;
  setFlow(flow: FlowChoice): void;
  // The flow the open book asks for, if any.
  setBookFlow(flow: SurfaceLayout['flow'] | null): void;
  // Whether the book is shown scrolled.
  scrolled(): boolean;
  // The button's press: the other flow, kept for `bookUuid`.
  toggle(bookUuid: string | null): void;
}

// `readAloudBar`, `scriptsOffer`: whether the read-aloud bar and the offer
// of the book's scripts stand over the top of the page; while one is
// shown, the book's text starts below it (in every column). So it does below
// the top bar when that takes more than its one row (a narrow window, or
// large text), which the page's own margin leaves room for.
// The top bar's height in one row.
const kTopBarRow = 44;

export function useReaderFlow(send: (message: ToSurface) => void, readAloudBar: boolean, scriptsOffer: boolean): ReaderFlow {
  const [flow, setFlow] = useState<FlowChoice>({ flow: 'paginated', chosen: false });
  const [bookFlow, setBookFlow] = useState<SurfaceLayout['flow'] | null>(null);
  // How far down the page the bars reach while one is shown.
  const barInset = useRef(0);
  const fixedBarInset = useRef(0);
  useEffect(() => {
    const bars = [readAloudBar ? '.reader-read-aloud' : null, scriptsOffer ? '#reader-scripts-offer' : null]
      .map((selector) => (selector ? document.querySelector(selector) : null))
      .filter((bar): bar is Element => bar !== null);
    const topBar = document.querySelector('.reader-top');
    const place = () => {
      const below = (list: Element[]) => (list.length ? Math.ceil(Math.max(...list.map((bar) => bar.getBoundingClientRect().bottom))) + 8 : 0);
      const fixedInset = below(bars);
      const inset = topBar && topBar.getBoundingClientRect().height > kTopBarRow + 1 ? below([...bars, topBar]) : fixedInset;
      // The side panels start below them too, and an offer over the page
      // below the read-aloud bar, whose controls it would cover.
      const reader = document.querySelector<HTMLElement>('.reader');
      reader?.style.setProperty('--reader-bars-bottom', `${inset}px`);
      const readAloud = readAloudBar ? document.querySelector('.reader-read-aloud') : null;
      reader?.style.setProperty('--reader-read-aloud-bottom', `${readAloud ? Math.ceil(readAloud.getBoundingClientRect().bottom) : 0}px`);
      if (inset === barInset.current && fixedInset === fixedBarInset.current) return;
      barInset.current = inset;
      fixedBarInset.current = fixedInset;
      send({ type: 'layout', layout: layoutOf(flow, inset, fixedInset) });
    };
    place();
    if (typeof ResizeObserver === 'undefined') return;
    // A bar takes a second row in a window too narrow for one.
    const observer = new ResizeObserver(place);
    for (const bar of bars) observer.observe(bar);
    if (topBar) observer.observe(topBar);
    return () => observer.disconnect();
  }, [readAloudBar, scriptsOffer, flow]);
  const scrolled = () => shownFlow(flow, bookFlow) === 'scrolled';
  return {
    flow,
    setFlow,
    setBookFlow,
    scrolled,
    toggle: (bookUuid) => {
      const next: FlowChoice = { flow: scrolled() ? 'paginated' : 'scrolled', chosen: true };
      if (bookUuid) storeChosenFlow(pageStorage(), bookUuid, next.flow);
      setFlow(next);
      send({ type: 'layout', layout: layoutOf(next, barInset.current, fixedBarInset.current) });
    },
  };
}

// The top bar's button between pages and scrolling.
export function FlowButton({ flow, bookUuid }: { flow: ReaderFlow; bookUuid: () => string | null }) {
  const scrolled = flow.scrolled();
  return (
    <button type="button" class={`button${scrolled ? ' primary' : ''}`} id="reader-flow-button" aria-pressed={scrolled} onClick={() => flow.toggle(bookUuid())}>
      {t('reader.flow.scrolled')}
    </button>
  );
}
