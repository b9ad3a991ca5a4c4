// The offer to continue where another device left off, shown when a book
// opens and that device read it later than this one.
import { language, t } from '../i18n';
import { deviceLabel, placeLabel, type DeviceReadingPosition } from './device_positions';

function readAt(seconds: number): string {
  return new Intl.DateTimeFormat(language(), { dateStyle: 'medium', timeStyle: 'short' }).format(new Date(seconds * 1000));
}

export function DevicePositionOffer({ position, onGo, onStay }: { position: DeviceReadingPosition; onGo: () => void; onStay: () => void }) {
  const place = placeLabel(position);
  return (
    <div class="reader-device-offer" role="dialog" aria-label={t('reader.position.go')} id="reader-device-offer">
      <div class="reader-device-offer-text">
        <div>{t('reader.position.offer', { device: deviceLabel(position), place: place || '—' })}</div>
        <div class="reader-device-offer-when">{t('reader.position.offer_when', { when: readAt(position.last_read_at) })}</div>
      </div>
      <button type="button" class="button primary" id="reader-device-offer-go" onClick={onGo}>
        {t('reader.position.go')}
      </button>
      <button type="button" class="button" id="reader-device-offer-stay" onClick={onStay}>
        {t('reader.position.stay')}
      </button>
    </div>
  );
}
