// The surface's messages handed to the concerns of the reader page, and the
// moment a message comes, which the reports a book's script could make up
// are checked against.
import { describe, expect, it, vi } from 'vitest';
import { dispatchSurface, joinHandlers, surfaceMoment, type SurfaceMoment } from './surface_dispatch';
import type { ReaderSession } from './reader_session';
import { kPressActs } from './user_acts';

const moment: SurfaceMoment = { session: null, reported: (_, act) => act() };

describe('the surface message handlers', () => {
  it('hand a message to the one handler of its type, and take no message of a type none names', () => {
    const zoomed = vi.fn();
    const painted = vi.fn();
    const handlers = joinHandlers({ zoomed }, { painted });
    dispatchSurface(handlers, { type: 'zoomed', shown: 2 }, moment);
    dispatchSurface(handlers, { type: 'activity' }, moment);
    expect(zoomed).toHaveBeenCalledWith({ type: 'zoomed', shown: 2 }, moment);
    expect(painted).not.toHaveBeenCalled();
  });

  it('refuse a type two concerns name', () => {
    expect(() => joinHandlers({ zoomed: () => {} }, { painted: () => {} }, { zoomed: () => {} })).toThrow('"zoomed"');
  });

  it("act on no report of a scripted book's once another book is open", async () => {
    const session = { current: {} as ReaderSession };
    let caused: (yes: boolean) => void = () => {};
    const at = surfaceMoment(session, () => true, { caused: () => new Promise<boolean>((resolve) => (caused = resolve)) });
    const act = vi.fn();
    at.reported(kPressActs, act);
    session.current = {} as ReaderSession;
    caused(true);
    // Whatever the answer sets off has run once a task later.
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(act).not.toHaveBeenCalled();
  });

  it("act on a scripted book's report once the user caused it, while the book is open", async () => {
    const session = { current: {} as ReaderSession };
    const act = vi.fn();
    surfaceMoment(session, () => true, { caused: async () => true }).reported(kPressActs, act);
    await vi.waitFor(() => expect(act).toHaveBeenCalledTimes(1));
  });
});
