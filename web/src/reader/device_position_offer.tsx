// The offer to continue where another device left off, shown when a book
// opens and that device read it later than this one.
import { t } from '../i18n';
import { formatDateTime } from '../i18n/format';
import { OfferBar } from './offer_bar';
import { deviceLabel, placeLabel, type DeviceReadingPosition } from './device_positions';

export function DevicePositionOffer({ position, onGo, onStay }: { position: DeviceReadingPosition; onGo: () => void; onStay: () => void }) {
  const place = placeLabel(position);
  return (
    <OfferBar
      id="reader-device-offer"
      label={t('reader.position.go')}
      answers={[
        { id: 'reader-device-offer-go', label: t('reader.position.go'), onClick: onGo },
        { id: 'reader-device-offer-stay', label: t('reader.position.stay'), onClick: onStay },
      ]}
    >
      <div>{t('reader.position.offer', { device: deviceLabel(position), place: place || '—' })}</div>
      <div class="reader-device-offer-when">{t('reader.position.offer_when', { when: formatDateTime(position.last_read_at) })}</div>
    </OfferBar>
  );
}
