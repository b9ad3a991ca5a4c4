// The offer of another device's later place in the open book, asked for
// as the book begins opening and shown once it is, until answered.
import { useState } from 'preact/hooks';
import { invoke } from '../ipc';
import { DevicePositionOffer } from './device_position_offer';
import { offeredPosition, positionTarget, type BookReadingPositions, type DeviceReadingPosition } from './device_positions';

export interface ReaderDeviceOffer {
  offer: DeviceReadingPosition | null;
  // `bookUuid` begins opening: the places of its readers, asked before its
  // reading session starts, which makes this device the latest reader of
  // the book. A book opened at a chosen place offers no other.
  ask(bookUuid: string, chosenPlace: boolean): Promise<BookReadingPositions | null>;
  // The book opened where it was left on this device (`saved`): a later
  // place of another device is offered, while `current` says the book is
  // still the one opened.
  offerOver(positions: Promise<BookReadingPositions | null>, saved: { cfi: string | null; fraction: number | null }, current: () => boolean): void;
  dismiss(): void;
}

export function useReaderDeviceOffer(): ReaderDeviceOffer {
  const [offer, setOffer] = useState<DeviceReadingPosition | null>(null);
  return {
    offer,
    ask: (bookUuid, chosenPlace) => {
      setOffer(null);
      return chosenPlace ? Promise.resolve(null) : invoke('get_book_reading_positions', { bookUuid }).catch(() => null);
    },
    offerOver: (positions, saved, current) => {
      void positions.then((p) => {
        if (current()) setOffer(offeredPosition(p, saved));
      });
    },
    dismiss: () => setOffer(null),
  };
}

// `onGo`: the offer taken, to a place in the book; `onFraction`: to a share
// of it, where the other device knew no place.
export function ReaderDeviceOfferBar({ device, onGo, onFraction }: { device: ReaderDeviceOffer; onGo: (target: string) => void; onFraction: (fraction: number) => void }) {
  const position = device.offer;
  if (!position) return null;
  return (
    <DevicePositionOffer
      position={position}
      onGo={() => {
        const target = positionTarget(position);
        if (target?.kind === 'target') onGo(target.target);
        else if (target) onFraction(target.fraction);
        device.dismiss();
      }}
      onStay={device.dismiss}
    />
  );
}
