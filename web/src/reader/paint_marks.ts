// Performance marks that the reader benchmark reads: "reader:open" when a
// book starts opening and "reader:first-page" once its first page has been
// painted; "reader:turn" when a page turn is asked for and "reader:turned"
// once the new page has been painted (at the time the surface tells). Each
// relocation the surface reports is followed by a paint: the paint
// completes what the relocation did, the opening of a book or a page turn,
// or nothing.
import { timingMark } from './timing_mark';

export type PaintMark = 'first-page' | 'turned';

export class PaintMarks {
  // What the next relocation completes.
  private awaited: PaintMark | null = null;
  // What the surface's next paints complete, one for each relocation.
  private painting: Array<PaintMark | null> = [];

  // Another book begins opening: the paints still to come of the one
  // before complete nothing of it.
  forgetPaints(): void {
    this.painting = [];
  }

  // The opening's first relocation is its first page.
  opening(): void {
    this.awaited = 'first-page';
  }

  // A page turn asked for now, or made in the surface at `at` (a
  // page-turn key pressed in the book); a book still opening stays so.
  turnAsked(at?: number): void {
    if (at === undefined) performance.mark('reader:turn');
    else timingMark('reader:turn', at);
    this.awaited ??= 'turned';
  }

  relocated(): void {
    this.painting.push(this.awaited);
    this.awaited = null;
  }

  // The surface painted at `at`: the mark it completes, if any, is made.
  painted(at: number): PaintMark | null {
    const mark = this.painting.shift() ?? null;
    if (mark) timingMark(`reader:${mark}`, at);
    return mark;
  }
}
