// The links followed in the book's pages, and the jumps from the contents
// or the lists of the book's marks: each keeps the place it left, so that
// Back (the reader's button, Alt+Left) returns there and Forward
// (Alt+Right) goes again. A link to a note (one the pop-up did not show)
// takes the reader aside: the places in its section are no reading of the
// book's (place_reports). The reader page is told whether there is a place
// to go back or forward to.
import { LinkHistory } from './link_history';
import type { BookView as View } from './renderer/book_view';
import { targetIn } from './renderer/text/footnote_popups';
import { isNote } from './renderer/text/note_links';
import type { SurfaceState } from './surface_state';

import type { Resolved } from './renderer/book_model';

// Whether the place `resolved` names in the book is a note.
async function leadsToNote(v: View, resolved: Resolved): Promise<boolean> {
  const section = v.book?.sections?.[resolved.index];
  if (!section || typeof section.createDocument !== 'function' || !resolved.anchor) return false;
  try {
    const target = targetIn(await section.createDocument(), resolved);
    return !!target && isNote(target);
  } catch {
    return false;
  }
}

export class LinkJumps {
  private readonly history = new LinkHistory();

  constructor(
    private readonly surface: SurfaceState,
    // Closes what stands over the page (a note's pop-up) before it moves.
    private readonly leaving: () => void,
  ) {}

  // Another book is shown: the places of the one before are no way back.
  reset(): void {
    this.history.clear();
    this.tell();
  }

  // Follows the link to `href` in the book of `v`.
  async follow(v: View, href: string): Promise<void> {
    const from = v.lastLocation?.cfi;
    const resolved = v.resolveNavigation(href) as Resolved | undefined;
    if (!resolved) return;
    const note = await leadsToNote(v, resolved);
    if (this.surface.view !== v) return;
    this.leaving();
    if (typeof from === 'string' && from) this.history.followed(from);
    this.surface.noteSection = note ? { index: resolved.index, shown: false } : null;
    this.tell();
    await v.goTo(resolved);
  }

  // Keeps the place shown in `v` for Back, as the reader leaves it by a
  // jump other than a link's (an entry of the contents).
  keepPlace(v: View | null): void {
    const from = v?.lastLocation?.cfi;
    if (typeof from !== 'string' || !from) return;
    this.history.followed(from);
    this.surface.noteSection = null;
    this.tell();
  }

  // Back to the place the last link was followed from, or forward again.
  async step(step: 'back' | 'forward'): Promise<void> {
    const v = this.surface.view;
    if (!v?.opened) return;
    const here = v.lastLocation?.cfi ?? null;
    const to = step === 'back' ? this.history.back(here) : this.history.forward(here);
    this.tell();
    if (to === null) return;
    this.leaving();
    this.surface.noteSection = null;
    await v.goTo(to);
  }

  private tell(): void {
    this.surface.post({ type: 'link-steps', ...this.history.steps });
  }
}
