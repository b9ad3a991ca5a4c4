import { describe, expect, it, vi } from 'vitest';
import type { Relocation } from '../surface/protocol';
import { placeShown, PlaceSavedMark, type PlaceSession, type SavingSession } from './reader_place_saving';

const place: Relocation = { cfi: 'epubcfi(/6/4!/4/2/1:0)', fraction: 0.2, chapter: 'One', sectionIndex: 1, sectionMinutesLeft: null, moved: true };
const sessionOf = (): PlaceSession & { relocated: ReturnType<typeof vi.fn> } => ({ relocated: vi.fn(), flush: vi.fn(), setVisible: vi.fn() });
const actsThat = (caused: boolean) => ({ caused: vi.fn(() => Promise.resolve(caused)) });
const settled = () => new Promise((resolve) => setTimeout(resolve, 0));

describe('placeShown', () => {
  it('keeps the place of a book whose scripts do not run as the surface tells it, without asking what the user did', () => {
    const session = sessionOf();
    const acts = actsThat(false);
    placeShown(place, session, false, acts, () => session);
    expect(session.relocated).toHaveBeenCalledExactlyOnceWith(place);
    expect(acts.caused).not.toHaveBeenCalled();
  });

  it.each([
    ['a move the user caused', true],
    ["a move of the book's own script", false],
  ])("keeps the place of a book whose scripts run as %s, whatever the surface said of it", async (_, caused) => {
    const session = sessionOf();
    placeShown(place, session, true, actsThat(caused), () => session);
    await settled();
    expect(session.relocated).toHaveBeenCalledExactlyOnceWith({ ...place, moved: caused }, true);
  });

  it("keeps no place of a book whose scripts run once another book opened while the user's input was awaited", async () => {
    const session = sessionOf();
    placeShown(place, session, true, actsThat(true), () => sessionOf());
    await settled();
    expect(session.relocated).not.toHaveBeenCalled();
  });
});

describe('PlaceSavedMark', () => {
  const savingSession = (settled: boolean): SavingSession & { settled: boolean } => ({ settled, onSettled: () => {} });

  it.each([
    ['a page laid out for good, saved', false, true, 'true'],
    ['a page laid out for good, its save still to come', false, false, 'false'],
    ['a page of a section laid out only around it, saved', true, true, 'false'],
  ])('marks %s: %s', async (_, partial, saved, mark) => {
    const root = { dataset: {} as DOMStringMap };
    const session = savingSession(saved);
    const marks = new PlaceSavedMark(root, () => session);
    marks.shown({ ...place, partial }, session, Promise.resolve());
    await settled();
    expect(root.dataset.placeSaved).toBe(mark);
  });

  it('marks the place of a book whose scripts run saved only once it has gone to the session', async () => {
    const root = { dataset: {} as DOMStringMap };
    const session = savingSession(true);
    const marks = new PlaceSavedMark(root, () => session);
    // The place waits for what the user did before it goes to the session.
    let taken: () => void = () => {};
    marks.shown(place, session, new Promise<void>((resolve) => (taken = resolve)));
    expect(root.dataset.placeSaved).toBe('false');
    taken();
    await settled();
    expect(root.dataset.placeSaved).toBe('true');
  });

  it('follows the session it watches as its save comes and goes', async () => {
    const root = { dataset: {} as DOMStringMap };
    const session = savingSession(false);
    const marks = new PlaceSavedMark(root, () => session);
    marks.shown(place, session, Promise.resolve());
    await settled();
    expect(root.dataset.placeSaved).toBe('false');
    session.settled = true;
    session.onSettled();
    expect(root.dataset.placeSaved).toBe('true');
  });
});
