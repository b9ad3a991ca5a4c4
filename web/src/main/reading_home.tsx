// The reading home: the books read most recently.
import { useEffect, useState } from 'preact/hooks';
import { t } from '../i18n';
import { invoke, type BookRow } from '../ipc';
import { Cover } from './cover';
import type { LibraryController } from './library_controller';
import { useStore } from './store';

export function ReadingHome({ c, openLibrary }: { c: LibraryController; openLibrary: () => void }) {
  const { homeRevision } = useStore(c.ui);
  const [books, setBooks] = useState<BookRow[] | null>(null);
  useEffect(() => {
    let live = true;
    invoke('get_recently_read_books', { limit: 12 }).then(
      (rows) => live && setBooks(Array.isArray(rows) ? rows : []),
      () => live && setBooks([]),
    );
    return () => {
      live = false;
    };
  }, [homeRevision]);
  const remove = async (book: BookRow) => {
    c.ui.set({ menu: null });
    try {
      await invoke('remove_book_from_recent_reading', { bookUuid: book.uuid });
    } catch (err) {
      c.toast(t('error.generic', { error: (err as Error).message }));
    }
  };
  return (
    <>
      <h1 id="reading-home-title">{t('reading.title')}</h1>
      {books && books.length === 0 && (
        <div class="empty-state">
          <span class="icon-reading-home" style={{ width: '48px', height: '48px' }} />
          <div>{t('reading.empty')}</div>
          <button type="button" class="button" onClick={openLibrary}>
            {t('reading.open_library')}
          </button>
        </div>
      )}
      {books && books.length > 0 && (
        <>
          <div class="field-label">{t('reading.recent')}</div>
          <div class="recent-row">
            {books.map((book) => (
              <div
                class="book-card"
                onContextMenu={(e) => {
                  e.preventDefault();
                  c.ui.set({
                    menu: {
                      x: e.clientX,
                      y: e.clientY,
                      items: [
                        { label: t('book.details'), run: () => c.ui.set({ menu: null, detailUuid: book.uuid }) },
                        { label: t('reading.remove_recent'), run: () => void remove(book) },
                      ],
                    },
                  });
                }}
              >
                <Cover book={book} onClick={() => c.ui.set({ detailUuid: book.uuid })} onOpen={() => void c.openBook(book.uuid)} />
                <div class="card-title">{book.title}</div>
              </div>
            ))}
          </div>
        </>
      )}
    </>
  );
}
