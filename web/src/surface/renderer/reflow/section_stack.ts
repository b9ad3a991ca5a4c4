// The sections of a reflowable book read as one scroll (rendition:flow
// "scrolled-continuous"), each in a view of its own, one under another in
// the paginator's scrolling container: the section shown (whose place,
// progress and overlays the paginator reports) and the sections before and
// after it near the part of the scroll on the screen. The section shown is
// the one a third of the way down the screen (the first or the last one at
// the scroll's ends); the paginator measures its positions from that
// section's offset in the scroll. A section put above the others, or one
// above the section shown that takes another height, leaves the screen as
// it was; the sections far from the screen are let go.

// Sections within this many screens of the part shown are loaded, and those
// beyond this many let go.
const LOAD_AROUND = 1.5;
const KEEP_AROUND = 4;

// A section's view as the stack places it.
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

// `adjacent(index, dir)` gives the section read after (1) or before (-1)
// one; `stacks(index)` whether a section may be stacked; `load(index,
// mount)` a promise of a view of the section laid out (null when it cannot
// be stacked after all), which calls `mount(view)` once with the view
// before loading it; `release(entry)` lets a view go; `scrolled()` is told
// after a scroll, once a frame, `grown()` once a section has been stacked,
// and `moved(position)` when the stack has moved the scroll itself.
export interface StackHooks<V extends StackedView = StackedView> {
  adjacent(index: number, dir: number): number | null | undefined;
  stacks(index: number): boolean;
  load(index: number, mount: (view: V) => void): Promise<V | null>;
  release(entry: StackedEntry<V>): void;
  scrolled(): void;
  grown?(): void;
  moved?(position: number): void;
}

// A section on its way into the stack, its view already in its place in
// the stack once mounted (a frame moved in the page would load its
// document again).
interface Loading<V extends StackedView> {
  index: number;
  view: V | null;
  height: number;
  promise: Promise<void> | null;
}

const mounted = <V extends StackedView>(load: Loading<V>): load is Loading<V> & { view: V } => load.view !== null;

export class SectionStack<V extends StackedView = StackedView> {
  #host: HTMLElement;
  #hooks: StackHooks<V>;
  // In the book's order, the shown one among them.
  #entries: StackedEntry<V>[];
  #shown: StackedEntry<V>;
  // The loads under way, by side (-1 above, 1 below).
  #loading = new Map<number, Loading<V>>();
  // Sections that are not stacked (they are read alone), by index.
  #alone = new Set<number>();
  #scheduled = false;
  #destroyed = false;
  #onScroll = () => this.#schedule();

  // `host`: the scrolling container, which holds the shown view's element.
  constructor(host: HTMLElement, shown: { index: number; view: V; chunks?: unknown }, hooks: StackHooks<V>) {
    this.#host = host;
    this.#hooks = hooks;
    this.#shown = { ...shown, height: shown.view.element.offsetHeight };
    this.#entries = [this.#shown];
    // The stack keeps the screen steady itself.
    host.style.overflowAnchor = 'none';
    host.addEventListener('scroll', this.#onScroll, { passive: true });
  }

  get shown(): StackedEntry<V> {
    return this.#shown;
  }

  get entries(): StackedEntry<V>[] {
    return this.#entries;
  }

  // The top of a view's element in the scroll's coordinates.
  #topOf(element: HTMLElement): number {
    return element.getBoundingClientRect().top - this.#host.getBoundingClientRect().top + this.#host.scrollTop;
  }

  // Where the shown section begins in the scroll.
  get offset(): number {
    return this.#topOf(this.#shown.view.element);
  }

  entryOf(index: number): StackedEntry<V> | null {
    return this.#entries.find((entry) => entry.index === index) ?? null;
  }

  // Whether the scroll goes on past the shown section in `dir`: a section
  // is stacked there, or on its way.
  continues(dir: number): boolean {
    const at = this.#entries.indexOf(this.#shown);
    return !!this.#entries[at + dir] || this.#loading.has(dir);
  }

  // Waits for the section on its way in `dir`, if any.
  async ready(dir: number): Promise<void> {
    await this.#loading.get(dir)?.promise;
  }

  // The entry a third of the way down the screen; the first one with the
  // scroll at its top, the last one at its bottom.
  #entryOnScreen(): StackedEntry<V> {
    const { scrollTop, clientHeight, scrollHeight } = this.#host;
    const entries = this.#entries;
    if (scrollTop <= 1) return entries[0];
    if (scrollTop + clientHeight >= scrollHeight - 1) return entries[entries.length - 1];
    const y = scrollTop + clientHeight / 3;
    let found = entries[0];
    for (const entry of entries) if (this.#topOf(entry.view.element) <= y) found = entry;
    return found;
  }

  // The entry that should be the shown one now, when it is another.
  follower(): StackedEntry<V> | null {
    const entry = this.#entryOnScreen();
    return entry && entry !== this.#shown ? entry : null;
  }

  // Makes `entry` the shown one (the paginator has taken its view).
  show(entry: StackedEntry<V>): void {
    if (!this.#entries.includes(entry)) return;
    this.#shown = entry;
    for (const e of this.#entries) e.height = e.view.element.offsetHeight;
  }

  // A stacked view took another height: one above the shown section moves
  // the scroll by as much, so that the screen stays as it was.
  resized(view: V): void {
    const entry = this.#entries.find((e) => e.view === view) ?? this.#loading.get(-1);
    if (!entry || entry.view !== view) return;
    const height = view.element.offsetHeight;
    const delta = height - (entry.height as number);
    entry.height = height;
    if (delta && this.#above(entry)) this.#scrollBy(delta);
  }

  #scrollBy(delta: number): void {
    this.#host.scrollTop += delta;
    this.#hooks.moved?.(this.#host.scrollTop);
  }

  // Whether an entry (or a load) stands above the shown section.
  #above(entry: StackedEntry<V> | Loading<V>): boolean {
    if (this.#loading.get(-1) === entry) return true;
    return this.#entries.indexOf(entry as StackedEntry<V>) < this.#entries.indexOf(this.#shown);
  }

  // Lays every stacked view other than the shown one out again.
  render(layout: unknown): void {
    for (const entry of this.#entries) if (entry !== this.#shown) entry.view.render(layout);
  }

  #schedule(): void {
    if (this.#scheduled || this.#destroyed) return;
    this.#scheduled = true;
    requestAnimationFrame(() => {
      this.#scheduled = false;
      if (this.#destroyed) return;
      this.#hooks.scrolled();
      this.fill();
    });
  }

  // Loads the sections next to the stack near the part shown, one a side
  // at a time, and lets go of those far from it.
  fill(): void {
    if (this.#destroyed) return;
    const { scrollTop, clientHeight } = this.#host;
    const first = this.#entries[0];
    const last = this.#entries[this.#entries.length - 1];
    if (this.#topOf(first.view.element) > scrollTop - LOAD_AROUND * clientHeight) this.#extend(-1);
    if (this.#topOf(last.view.element) + last.view.element.offsetHeight < scrollTop + (1 + LOAD_AROUND) * clientHeight) this.#extend(1);
    // (the scroll moves as sections above are let go)
    const far = (entry: StackedEntry<V>) => {
      const { scrollTop } = this.#host;
      const top = this.#topOf(entry.view.element);
      return top + entry.view.element.offsetHeight < scrollTop - KEEP_AROUND * clientHeight || top > scrollTop + (1 + KEEP_AROUND) * clientHeight;
    };
    const lastEntry = () => this.#entries[this.#entries.length - 1];
    // An end with a section on its way beyond it stays.
    while (this.#entries[0] !== this.#shown && !this.#loading.has(-1) && far(this.#entries[0])) this.#letGo(this.#entries[0]);
    while (lastEntry() !== this.#shown && !this.#loading.has(1) && far(lastEntry())) this.#letGo(lastEntry());
  }

  #extend(dir: -1 | 1): void {
    if (this.#loading.has(dir)) return;
    const end = dir < 0 ? this.#entries[0] : this.#entries[this.#entries.length - 1];
    const index = this.#hooks.adjacent(end.index, dir);
    if (index == null || this.#alone.has(index) || !this.#hooks.stacks(index)) return;
    const load: Loading<V> = { index, view: null, height: 0, promise: null };
    this.#loading.set(dir, load);
    const mount = (view: V) => {
      load.view = view;
      view.element.style.visibility = 'hidden';
      view.element.inert = true;
      this.#keepingShown(() => {
        if (dir < 0) end.view.element.before(view.element);
        else end.view.element.after(view.element);
        load.height = view.element.offsetHeight;
      });
    };
    load.promise = Promise.resolve()
      .then(() => this.#hooks.load(index, mount))
      .catch(() => null)
      .then((view) => {
        let current = this.#loading.get(dir) === load;
        if (current) this.#loading.delete(dir);
        current &&= (dir < 0 ? this.#entries[0] : this.#entries[this.#entries.length - 1]) === end;
        if (!view || this.#destroyed || !current) {
          if (mounted(load) && !this.#destroyed) this.#keepingShown(() => this.#hooks.release(load));
          else if (mounted(load)) this.#hooks.release(load);
          if (!view && !this.#destroyed) this.#alone.add(index);
          return;
        }
        view.element.style.visibility = '';
        view.element.inert = false;
        const entry = { index, view, height: view.element.offsetHeight };
        if (dir < 0) this.#entries.unshift(entry);
        else this.#entries.push(entry);
        this.#hooks.grown?.();
        this.fill();
      });
  }

  // Runs `change`, then moves the scroll by as much as it moved the shown
  // section, so that the screen stays as it was.
  #keepingShown(change: () => void): void {
    const before = this.#topOf(this.#shown.view.element);
    change();
    const moved = this.#topOf(this.#shown.view.element) - before;
    if (moved) this.#scrollBy(moved);
  }

  #letGo(entry: StackedEntry<V>): void {
    const at = this.#entries.indexOf(entry);
    if (at < 0 || entry === this.#shown) return;
    this.#entries.splice(at, 1);
    this.#keepingShown(() => this.#hooks.release(entry));
  }

  // Lets go of every stacked view but the shown one.
  destroy(): void {
    this.#destroyed = true;
    this.#host.removeEventListener('scroll', this.#onScroll);
    this.#host.style.overflowAnchor = '';
    for (const entry of this.#entries) if (entry !== this.#shown) this.#hooks.release(entry);
    for (const load of this.#loading.values()) if (mounted(load)) this.#hooks.release(load);
    this.#entries = [this.#shown];
    this.#loading.clear();
  }
}
