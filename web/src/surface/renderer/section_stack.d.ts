// The sections of a book read as one scroll, stacked in the paginator's box
// (./section_stack.js).
export interface StackedView {
  element: HTMLElement;
  document: Document | null;
  render(layout: unknown): void;
}

export interface StackedEntry<V extends StackedView = StackedView> {
  index: number;
  view: V;
  height?: number;
  chunks?: unknown;
}

export interface StackHooks<V extends StackedView = StackedView> {
  adjacent(index: number, dir: number): number | undefined;
  stacks(index: number): boolean;
  load(index: number, mount: (view: V) => void): Promise<V | null>;
  release(entry: StackedEntry<V>): void;
  scrolled(): void;
  grown?(): void;
  moved?(position: number): void;
}

export class SectionStack<V extends StackedView = StackedView> {
  constructor(host: HTMLElement, shown: { index: number; view: V; chunks?: unknown }, hooks: StackHooks<V>);
  get shown(): StackedEntry<V>;
  get entries(): StackedEntry<V>[];
  get offset(): number;
  entryOf(index: number): StackedEntry<V> | null;
  continues(dir: number): boolean;
  ready(dir: number): Promise<void>;
  follower(): StackedEntry<V> | null;
  show(entry: StackedEntry<V>): void;
  resized(view: V): void;
  render(layout: unknown): void;
  fill(): void;
  destroy(): void;
}
