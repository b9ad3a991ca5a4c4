// @vitest-environment happy-dom
import { describe, expect, it, vi } from 'vitest';
import type { BookLanding } from './book_landing';
import { PlaceReports } from './place_reports';
import type { FromSurface, Relocation } from './protocol';
import type { BookView as View } from './renderer/book_view';
import type { SurfaceState } from './surface_state';

// A book of three chapters and a body of notes after them, out of the
// reading order (an FB2 book's notes).
const sections = [{ linear: 'yes' }, { linear: 'yes' }, { linear: 'yes' }, { linear: 'no' }];

function reports() {
  const posted: FromSurface[] = [];
  const view = { book: { sections }, getContents: () => [], getCFI: () => 'epubcfi(/6/2)' } as unknown as View;
  const surface = { view, post: (m: FromSurface) => void posted.push(m), currentSection: null } as unknown as SurfaceState;
  const landing = { movedBy: () => true, turnedBy: () => false, readerMoved: () => {} } as unknown as BookLanding;
  const places = new PlaceReports(surface, landing);
  // Each place reported, as the reader page gets it.
  const at = (index: number, fraction: number): Pick<Relocation, 'fraction' | 'aside' | 'sectionIndex'> => {
    places.relocated(view, { index, fraction, cfi: `c${index}` });
    vi.runAllTimers();
    const last = posted.filter((m) => m.type === 'relocate').at(-1) as Extract<FromSurface, { type: 'relocate' }>;
    return { fraction: last.location.fraction, aside: last.location.aside, sectionIndex: last.location.sectionIndex };
  };
  return { surface, at, places, view, posted };
}

describe('PlaceReports, places aside from the reading', () => {
  it('reports a place in the body of notes as aside, with the share read before it', () => {
    vi.useFakeTimers();
    const { at } = reports();
    expect(at(1, 0.4)).toEqual({ fraction: 0.4, aside: undefined, sectionIndex: 1 });
    expect(at(3, 1)).toEqual({ fraction: 0.4, aside: true, sectionIndex: 3 });
    expect(at(1, 0.4)).toEqual({ fraction: 0.4, aside: undefined, sectionIndex: 1 });
    vi.useRealTimers();
  });

  it('reports the section a link took the reader to a note in as aside until the reader leaves it', () => {
    vi.useFakeTimers();
    const { surface, at } = reports();
    expect(at(0, 0.1).aside).toBeUndefined();
    // The place left is reported once more before the note's is.
    surface.noteSection = { index: 2, shown: false };
    expect(at(0, 0.1).aside).toBeUndefined();
    expect(at(2, 0.95)).toEqual({ fraction: 0.1, aside: true, sectionIndex: 2 });
    expect(at(2, 0.98)).toEqual({ fraction: 0.1, aside: true, sectionIndex: 2 });
    expect(at(1, 0.5)).toEqual({ fraction: 0.5, aside: undefined, sectionIndex: 1 });
    expect(surface.noteSection).toBeNull();
    expect(at(2, 0.95).aside).toBeUndefined();
    vi.useRealTimers();
  });

  it('tells whether the page shown is of a section laid out only around it so far', () => {
    vi.useFakeTimers();
    const { places, view, posted } = reports();
    for (const partial of [true, false, undefined]) {
      places.relocated(view, { index: 1, fraction: 0.4, cfi: 'c1', ...(partial === undefined ? {} : { partial }) } as never);
      vi.runAllTimers();
    }
    const told = posted.flatMap((m) => (m.type === 'relocate' ? [m.location.partial] : []));
    expect(told).toEqual([true, false, false]);
    vi.useRealTimers();
  });
});
