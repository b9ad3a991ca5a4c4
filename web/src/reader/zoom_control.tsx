// The zoom of a book's fixed pages in the reader's top bar: a step out,
// the zoom (the page whole, as wide as the view, or a share of its actual
// size), a step in.
import { language, t } from '../i18n';
import { kZoomSteps, type PageZoom } from './page_zoom';

interface Props {
  zoom: PageZoom;
  // The share of actual size the page is shown at now, once known.
  shown: number | null;
  onZoom: (zoom: PageZoom) => void;
  onStep: (direction: 1 | -1) => void;
}

export function ZoomControl({ zoom, shown, onZoom, onStep }: Props) {
  const percent = (share: number) => new Intl.NumberFormat(language(), { style: 'percent', maximumFractionDigits: 0 }).format(share);
  const step = (direction: 1 | -1, label: 'reader.zoom.in' | 'reader.zoom.out', icon: string) => (
    <button type="button" class="icon-button" aria-label={t(label)} title={t(label)} onClick={() => onStep(direction)}>
      <span class={icon} />
    </button>
  );
  return (
    <div class="reader-zoom" role="group" aria-label={t('reader.zoom')}>
      {step(-1, 'reader.zoom.out', 'icon-zoom-out')}
      <select
        class="reader-zoom-choice"
        id="reader-zoom-choice"
        aria-label={t('reader.zoom')}
        title={shown === null ? t('reader.zoom') : percent(shown)}
        value={String(zoom)}
        onChange={(e) => {
          const select = e.target as HTMLSelectElement;
          onZoom(select.value === 'fit-page' || select.value === 'fit-width' ? select.value : Number(select.value));
          // The keys go back to the pages (Space scrolls or turns them), not
          // to the menu.
          select.blur();
        }}
      >
        <option value="fit-page">{t('reader.zoom.fit_page')}</option>
        <option value="fit-width">{t('reader.zoom.fit_width')}</option>
        {kZoomSteps.map((share) => (
          <option value={String(share)}>{percent(share)}</option>
        ))}
      </select>
      {step(1, 'reader.zoom.in', 'icon-zoom-in')}
    </div>
  );
}
