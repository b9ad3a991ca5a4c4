import { describe, expect, it, vi } from 'vitest';
import type { Relocation } from '../surface/protocol';
import { placeShown, type PlaceSession } from './reader_place_saving';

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
