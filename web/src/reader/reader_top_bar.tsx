// The reader's top bar: back to the library, the book's title, reading
// aloud, the AI controls, the side panels' buttons and the bookmark, the
// flow or the zoom of the pages, and the Appearance panel's button. Its
// controls other than Back show once the book is shown.
import type { ComponentProps } from 'preact';
import { t, type MessageKey } from '../i18n';
import type { TextDirection } from '../ipc';
import { labelDirection } from '../label_direction';
import type { ReaderAsk } from './reader_ai';
import type { ReaderBookAppearance } from './reader_book_appearance';
import { FlowButton, type ReaderFlow } from './reader_flow';
import type { ReaderPageZoom } from './reader_page_zoom';
import type { PanelKind } from './reader_panels';
import type { ReaderReadAloud } from './reader_read_aloud';
import { TranslationButton } from './reader_translation';
import { followTopBarHeight } from './top_bar_height';
import { ZoomControl } from './zoom_control';

export interface ReaderTopBarProps {
  // The book is shown.
  ready: boolean;
  title: string;
  titleDirection: TextDirection | null;
  fixedLayout: boolean;
  // The open book is an EPUB, whose fixed pages are read aloud too.
  epubBook: boolean;
  // AI is on with a model configured.
  aiOn: boolean;
  panel: PanelKind | null;
  setPanel(panel: PanelKind | null): void;
  bookmarked: boolean;
  onBookmark(): void;
  onBack(): void;
  readAloud: ReaderReadAloud;
  translation: ComponentProps<typeof TranslationButton>['translation'];
  ask: ReaderAsk;
  flow: ReaderFlow;
  bookUuid: () => string | null;
  pageZoom: ReaderPageZoom;
  appearance: ReaderBookAppearance;
}

// Whether the book shown can be read aloud: a reflowable book, or a fixed
// one of EPUB's (its pages have text), not a PDF's or a comic's pictures.
export function offersReadAloud(ready: boolean, fixedLayout: boolean, epubBook: boolean): boolean {
  return ready && (!fixedLayout || epubBook);
}

export function ReaderTopBar(bar: ReaderTopBarProps) {
  const { ready, title, fixedLayout, panel, setPanel, bookmarked, readAloud, appearance } = bar;
  const readsAloud = offersReadAloud(ready, fixedLayout, bar.epubBook);
  // A button whose panel is open shows no tooltip: the panel's own title
  // names it, and the tooltip, below the bar, would cover that title.
  const panelButton = (kind: PanelKind, label: MessageKey, icon: string) => (
    <button
      type="button"
      class={`icon-button${panel === kind ? ' active' : ''}`}
      aria-label={t(label)}
      title={panel === kind ? undefined : t(label)}
      aria-pressed={panel === kind}
      onClick={() => setPanel(panel === kind ? null : kind)}
    >
      <span class={icon} />
    </button>
  );
  return (
    <header class="reader-chrome reader-top" ref={followTopBarHeight}>
      <button type="button" class="icon-button" aria-label={t('reader.back')} title={t('reader.back')} onClick={bar.onBack}>
        <span class="icon-back" />
      </button>
      <div class={`reader-title${readsAloud ? ' reader-title-after-read-aloud' : ''}`} title={title} dir={labelDirection(bar.titleDirection)}>
        {title}
      </div>
      {/* Over the start of the title (which is indented for it), so that
          the top bar's other controls keep their places. */}
      {readsAloud && (
        <button
          type="button"
          class={`button reader-read-aloud-button${readAloud.open ? ' primary' : ''}`}
          id="reader-read-aloud-button"
          aria-pressed={readAloud.open}
          onClick={() => (readAloud.open ? readAloud.close() : readAloud.setOpen(true))}
        >
          {t('reader.read_aloud')}
        </button>
      )}
      {/* The AI controls come first after the title, which gives way to
          them: the bar's other controls are right-aligned and keep their
          places when AI is turned on or off. */}
      {ready && bar.aiOn && !fixedLayout && <TranslationButton translation={bar.translation} />}
      {ready && bar.aiOn && (
        <button
          type="button"
          class={`button${panel === 'ask' ? ' primary' : ''}`}
          aria-pressed={panel === 'ask'}
          title={panel === 'ask' ? undefined : t('reader.panel.ask')}
          onClick={() => {
            if (panel === 'ask') return setPanel(null);
            if (bar.ask.conversation()) setPanel('ask');
          }}
        >
          {t('reader.ask.button')}
        </button>
      )}
      {ready && (
        <>
          {panelButton('toc', 'reader.panel.toc', 'icon-toc')}
          {panelButton('bookmarks', 'reader.panel.bookmarks', 'icon-bookmarks')}
          {panelButton('highlights', 'reader.panel.highlights', 'icon-highlights')}
          {panelButton('notes', 'reader.panel.notes', 'icon-notes')}
          {panelButton('search', 'reader.panel.search', 'icon-search')}
          <button
            type="button"
            class={`icon-button${bookmarked ? ' active' : ''}`}
            aria-pressed={bookmarked}
            aria-label={t(bookmarked ? 'reader.bookmark.remove' : 'reader.bookmark.add')}
            title={t(bookmarked ? 'reader.bookmark.remove' : 'reader.bookmark.add')}
            onClick={bar.onBookmark}
          >
            <span class={bookmarked ? 'icon-bookmark-on' : 'icon-bookmark'} />
          </button>
        </>
      )}
      {ready && !fixedLayout && <FlowButton flow={bar.flow} bookUuid={bar.bookUuid} />}
      {ready && fixedLayout && <ZoomControl zoom={bar.pageZoom.zoom} shown={bar.pageZoom.shown} onZoom={bar.pageZoom.change} onStep={bar.pageZoom.step} />}
      {ready && appearance.state && (
        <button
          type="button"
          class={`button${appearance.panelOpen ? ' primary' : ''}`}
          id="reader-appearance-button"
          aria-pressed={appearance.panelOpen}
          aria-label={t('reader.appearance')}
          title={appearance.panelOpen ? undefined : t('reader.appearance')}
          onClick={() => {
            appearance.setPanelOpen(!appearance.panelOpen);
            setPanel(null);
          }}
        >
          {t('reader.appearance.short')}
        </button>
      )}
    </header>
  );
}
