import { describe, expect, it } from 'vitest';
import { fittedNotePopup } from './note_popup';

// A pop-up 600 by 300 at (100, 100), its note's frame inside it at (101, 101).
const pop = { left: 100, top: 100, width: 600, height: 300 };
const frame = { left: 101, top: 101, width: 598, height: 298 };

describe('fittedNotePopup', () => {
  it.each([
    // A short note from the left: its words 19 px in from the frame's edge.
    { what: 'a short note written from the left', text: { left: 19, top: 19, width: 200, height: 24 }, size: { width: 242, height: 66 } },
    // The same words at the right end, as a right-to-left note stands.
    { what: 'a short note written from the right', text: { left: 379, top: 19, width: 200, height: 24 }, size: { width: 242, height: 66 } },
    // Two short vertical lines at the right end, down the whole pop-up.
    { what: 'a short vertical note', text: { left: 519, top: 19, width: 60, height: 260 }, size: { width: 102, height: 300 } },
    // A note whose lines fill the pop-up's width keeps it.
    { what: 'a note as wide as the pop-up', text: { left: 19, top: 19, width: 560, height: 120 }, size: { height: 162 } },
    // A note that shows no words changes nothing.
    { what: 'a note without words', text: { left: 0, top: 0, width: 0, height: 0 }, size: {} },
  ])('fits $what', ({ text, size }) => {
    expect(fittedNotePopup(pop, frame, text)).toEqual(size);
  });
});
