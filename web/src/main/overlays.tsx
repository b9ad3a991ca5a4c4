// Menus, dialogs, the book detail sheet, the activity list and notices.
import { useEffect, useRef, useState } from 'preact/hooks';
import { t } from '../i18n';
import { IndexProgressLine } from '../search/index_progress';
import { formatBytes } from '../i18n/format';
import { useInertBehind } from '../inert_behind';
import { FocusReturn, focusOnMount } from '../reader/focus_return';
import { moveRovingFocus } from '../reader/roving_focus';
import { openProblemsOf, OPEN_PROBLEMS_KEY, pageStorage } from '../reader/open_problems';
import { invoke, type BookDetail, type BookRow, type Command, type FolderSummary } from '../ipc';
import { labelDirection } from '../label_direction';
import { MoveNotesSection } from '../thoughts/export_panel';
import { BookFileActions } from './book_file_actions';
import { BookUserState } from './book_user_state_view';
import { ClippingsDialog } from './clippings';
import { bookFormat, Cover } from './cover';
import { formatDuration } from './reading_home_model';
import type { Dialog, LibraryController } from './library_controller';
import { useStore } from '../store';
import { SyncTransfersView } from './sync_transfers_view';
import { userErrorText } from '../i18n/user_errors';
import { activityDetailText } from '../library/activity_detail';

function MenuView({ c }: { c: LibraryController }) {
  const { menu } = useStore(c.ui);
  const ref = useRef<HTMLDivElement>(null);
  useEffect(() => {
    ref.current?.querySelector('button')?.focus();
  }, [menu]);
  if (!menu) return null;
  const x = Math.min(menu.x, window.innerWidth - 200);
  const y = Math.min(menu.y, window.innerHeight - 40 * menu.items.length - 12);
  return (
    <>
      <div class="scrim clear" onClick={() => c.ui.set({ menu: null })} onContextMenu={(e) => (e.preventDefault(), c.ui.set({ menu: null }))} />
      <div
        class="menu"
        role="menu"
        ref={ref}
        style={{ left: `${x}px`, top: `${Math.max(8, y)}px` }}
        // A menu's items are gone through with the arrow keys (Home, End),
        // as its role tells a screen reader's user.
        onKeyDown={(e) => void moveRovingFocus(e, e.currentTarget, '[role="menuitem"]', 'vertical')}
      >
        {menu.items.map((item) => (
          <button type="button" role="menuitem" class={item.danger ? 'danger' : ''} onClick={() => item.run()}>
            {item.label}
          </button>
        ))}
      </div>
    </>
  );
}

function DialogView({ c, dialog }: { c: LibraryController; dialog: Dialog }) {
  const [value, setValue] = useState(dialog.kind === 'prompt' ? dialog.value : '');
  const [chosen, setChosen] = useState<boolean[]>(dialog.kind === 'sync-choice' ? dialog.names.map(() => true) : []);
  const [busy, setBusy] = useState(false);
  const first = useRef<HTMLElement>(null);
  const scrim = useRef<HTMLDivElement>(null);
  useEffect(() => first.current?.focus(), []);
  useInertBehind(scrim, true);
  const close = () => c.ui.set({ dialog: null });
  const accept = async () => {
    if (busy) return;
    setBusy(true);
    try {
      if (dialog.kind === 'confirm') await dialog.run();
      else if (dialog.kind === 'prompt') {
        if (!value.trim()) return;
        await dialog.run(value.trim());
      } else {
        const selection = dialog.names.map((name, i) => (chosen[i] ? name : ''));
        close();
        await c.importPaths(dialog.paths, selection);
        return;
      }
      close();
    } finally {
      setBusy(false);
    }
  };
  return (
    <div class="scrim" ref={scrim} onClick={(e) => e.target === e.currentTarget && close()}>
      <form
        class="dialog"
        // Named by its question, so that a screen reader says what is asked
        // and not only "dialog" and the focused button.
        role={dialog.kind === 'confirm' ? 'alertdialog' : 'dialog'}
        aria-modal="true"
        aria-labelledby="dialog-question"
        onSubmit={(e) => {
          e.preventDefault();
          void accept();
        }}
      >
        {dialog.kind === 'confirm' && <p id="dialog-question">{dialog.text}</p>}
        {dialog.kind === 'prompt' && (
          <label>
            <div class="field-label" id="dialog-question">
              {dialog.text}
            </div>
            <input
              ref={first as never}
              class="text-input"
              style={{ width: '100%' }}
              value={value}
              list={dialog.suggestions?.length ? 'dialog-suggestions' : undefined}
              onInput={(e) => setValue((e.target as HTMLInputElement).value)}
            />
            {dialog.suggestions?.length ? (
              <datalist id="dialog-suggestions">
                {dialog.suggestions.map((s) => (
                  <option value={s} />
                ))}
              </datalist>
            ) : null}
          </label>
        )}
        {dialog.kind === 'sync-choice' && <p id="dialog-question">{t('library.import.sync_choice')}</p>}
        {dialog.kind === 'sync-choice' &&
          dialog.names.map((name, i) => (
            <label>
              <input type="checkbox" checked={chosen[i]} onChange={() => setChosen(chosen.map((v, j) => (j === i ? !v : v)))} /> {name}
            </label>
          ))}
        <div class="dialog-actions">
          <button type="button" class="button" onClick={close} ref={dialog.kind === 'confirm' ? (first as never) : undefined}>
            {t('dialog.cancel')}
          </button>
          <button type="submit" class={`button ${dialog.kind === 'confirm' && dialog.danger ? 'danger' : 'primary'}`} disabled={busy}>
            {dialog.kind === 'confirm' ? dialog.action : t('dialog.ok')}
          </button>
        </div>
      </form>
    </div>
  );
}

function size(bytes: number | null | undefined): string {
  return typeof bytes !== 'number' || bytes <= 0 ? '—' : formatBytes(bytes);
}

// The cover shown large over the detail sheet, with replacing it by a
// picked picture and going back to the book's own or generated cover when
// the user chose one.
function CoverViewer({ c, book, revision, onClose }: { c: LibraryController; book: BookRow; revision: number; onClose: () => void }) {
  const [canRestore, setCanRestore] = useState(false);
  const closeRef = useRef<HTMLButtonElement>(null);
  useEffect(() => closeRef.current?.focus(), []);
  useEffect(() => {
    let live = true;
    invoke('get_metadata', { bookUuid: book.uuid }).then(
      (meta) => live && setCanRestore(meta.can_restore_cover),
      () => live && setCanRestore(false),
    );
    return () => {
      live = false;
    };
  }, [book.uuid, revision]);
  return (
    <div class="cover-viewer" role="dialog" aria-label={t('detail.cover.title')} onKeyDown={(e) => e.key === 'Escape' && (e.stopPropagation(), onClose())}>
      <Cover book={book} large label={book.title} />
      <div class="cover-actions">
        <button type="button" class="button" onClick={() => void c.replaceCover(book)}>
          {t('detail.cover.replace')}
        </button>
        {canRestore && (
          <button type="button" class="button" onClick={() => void c.restoreCover(book)}>
            {t('detail.cover.restore')}
          </button>
        )}
        <button type="button" class="button" ref={closeRef} onClick={onClose}>
          {t('detail.cover.close')}
        </button>
      </div>
    </div>
  );
}

// What could not be shown the last time the book was read.
function MissingParts({ bookUuid, revision }: { bookUuid: string; revision: number }) {
  const [problems, setProblems] = useState(() => openProblemsOf(pageStorage(), bookUuid));
  useEffect(() => {
    const read = () => setProblems(openProblemsOf(pageStorage(), bookUuid));
    read();
    // The reader records them in another page as it meets them.
    const onStorage = (e: StorageEvent) => e.key === OPEN_PROBLEMS_KEY && read();
    window.addEventListener('storage', onStorage);
    return () => window.removeEventListener('storage', onStorage);
  }, [bookUuid, revision]);
  if (!problems) return null;
  return (
    <div class="detail-missing">
      <div class="field-label">{t('detail.missing')}</div>
      <ul>
        {problems.missing.map((p) => (
          <li key={`${p.part}:${p.name}`}>{p.part === 'section' ? t('detail.missing.section', { name: p.name }) : p.name ? t('detail.missing.image', { name: p.name }) : t('detail.missing.image_unnamed')}</li>
        ))}
      </ul>
    </div>
  );
}

function DetailSheet({ c, uuid }: { c: LibraryController; uuid: string }) {
  const ui = useStore(c.ui);
  const [detail, setDetail] = useState<BookDetail | null>(null);
  const [tags, setTags] = useState<string[]>([]);
  const [folder, setFolder] = useState('');
  const [error, setError] = useState<string | null>(null);
  const [newTag, setNewTag] = useState('');
  const [coverOpen, setCoverOpen] = useState(false);
  const closeRef = useRef<HTMLButtonElement>(null);

  useEffect(() => {
    let live = true;
    Promise.all([
      invoke('get_book_detail', { bookUuid: uuid }),
      invoke('get_book_tags', { bookUuid: uuid }),
      invoke('get_book_folder_uuid', { bookUuid: uuid }),
    ]).then(
      ([d, tg, f]) => {
        if (!live) return;
        setDetail(d);
        setTags(tg.map((x) => x.name));
        setFolder(f);
        setError(null);
      },
      (err) => live && setError(userErrorText(err)),
    );
    return () => {
      live = false;
    };
  }, [uuid, ui.detailRevision]);
  useEffect(() => closeRef.current?.focus(), [uuid]);
  useEffect(() => setCoverOpen(false), [uuid]);

  const act = async (cmd: Command, args: Record<string, unknown>) => {
    try {
      await invoke(cmd, args);
    } catch (err) {
      c.toast(userErrorText(err));
    }
  };
  const book = detail?.book;
  return (
    <div class="sheet" role="dialog" aria-label={t('detail.title')}>
      <div class="sheet-header">
        <h2>{t('detail.title')}</h2>
        <button type="button" ref={closeRef} class="icon-button" aria-label={t('detail.close')} onClick={() => c.ui.set({ detailUuid: null })}>
          <span class="icon-close" />
        </button>
      </div>
      {error && <div class="sheet-body error-line">{error}</div>}
      {book && coverOpen && <CoverViewer c={c} book={book} revision={ui.detailRevision} onClose={() => setCoverOpen(false)} />}
      {book && detail && (
        <div class="sheet-body">
          <div class="detail-top">
            <Cover book={book} label={t('detail.cover.show')} onClick={() => setCoverOpen(true)} />
            <div>
              <p class="detail-title" dir={labelDirection(book.title_direction)}>
                {book.title}
              </p>
              {book.author ? (
                <button type="button" class="link-button" dir={labelDirection(book.author_direction)} title={t('detail.show_author')} onClick={() => (c.ui.set({ detailUuid: null }), c.setView({ scope: { kind: 'author', name: book.author! } }))}>
                  {book.author}
                </button>
              ) : (
                <div class="card-author">{t('book.unknown_author')}</div>
              )}
              <div class="dialog-actions" style={{ justifyContent: 'flex-start', marginTop: '12px' }}>
                <button type="button" class="button primary" onClick={() => void c.openBook(book.uuid)}>
                  <span class="icon-reading-home" />
                  {t('book.read')}
                </button>
                <button type="button" class="button" onClick={() => void c.setPinned(book, !book.is_pinned)}>
                  <span class="icon-pin" />
                  {book.is_pinned ? t('book.unpin') : t('book.pin')}
                </button>
                <button type="button" class="button danger" onClick={() => c.confirmDelete(book)}>
                  <span class="icon-delete" />
                  {t('book.delete')}
                </button>
              </div>
            </div>
          </div>
          <BookFileActions uuid={uuid} revision={ui.detailRevision} toast={(text) => c.toast(text)} />
          <MissingParts bookUuid={uuid} revision={ui.detailRevision} />
          <dl class="facts">
            {book.publisher && (
              <>
                <dt>{t('detail.publisher')}</dt>
                <dd>{book.publisher}</dd>
              </>
            )}
            <dt>{t('detail.format')}</dt>
            <dd>{bookFormat(book.path)}</dd>
            <dt>{t('detail.size')}</dt>
            <dd>{size(book.size)}</dd>
          </dl>
          <div>
            <div class="field-label">{t('detail.tags')}</div>
            <div class="tag-list">
              {tags.map((name) => (
                <span class="chip">
                  {name}
                  <button type="button" class="icon-button" style={{ width: '20px', height: '20px' }} aria-label={t('detail.tag.remove', { name })} onClick={() => void act('remove_book_tag', { bookUuid: uuid, name })}>
                    <span class="icon-close" style={{ width: '14px', height: '14px' }} />
                  </button>
                </span>
              ))}
              <form
                onSubmit={(e) => {
                  e.preventDefault();
                  if (newTag.trim()) void act('add_book_tag', { bookUuid: uuid, name: newTag.trim() }).then(() => setNewTag(''));
                }}
              >
                <input class="text-input" aria-label={t('detail.tag.add')} placeholder={t('detail.tag.placeholder')} value={newTag} onInput={(e) => setNewTag((e.target as HTMLInputElement).value)} />
              </form>
            </div>
          </div>
          <label>
            <div class="field-label">{t('detail.folder')}</div>
            <select
              class="button"
              value={folder}
              onChange={(e) => {
                const next = (e.target as HTMLSelectElement).value;
                void (next ? act('move_book_to_folder', { bookUuid: uuid, folderUuid: next }) : act('remove_book_from_folder', { bookUuid: uuid }));
              }}
            >
              <option value="">{t('detail.folder.none')}</option>
              {ui.folders.map((f: FolderSummary) => (
                <option value={f.folder.uuid}>{f.folder.name}</option>
              ))}
            </select>
          </label>
          <MoveNotesSection
            bookUuid={uuid}
            editions={c.list
              .get()
              .items.flatMap((e) => (e.kind === 'book' ? [{ uuid: e.book.uuid, title: e.book.title }] : []))}
            toast={(text) => c.toast(text)}
          />
          <div>
            <div class="field-label">{t('detail.stats')}</div>
            <dl class="facts">
              <dt>{t('detail.stats.time')}</dt>
              <dd>{formatDuration(detail.reading_stats.total_read_seconds)}</dd>
              <dt>{t('detail.stats.sessions')}</dt>
              <dd>{detail.reading_stats.reading_session_count}</dd>
              <dt>{t('detail.stats.days')}</dt>
              <dd>{detail.reading_stats.active_reading_days}</dd>
            </dl>
          </div>
          <BookUserState uuid={uuid} stats={book.stats} onStats={(stats) => setDetail({ ...detail, book: { ...book, stats } })} />
          {book.description && (
            <div>
              <div class="field-label">{t('detail.description')}</div>
              <p style={{ margin: 0 }}>{book.description}</p>
            </div>
          )}
        </div>
      )}
    </div>
  );
}

function ActivityPopover({ c }: { c: LibraryController }) {
  const { jobs, activityMarked, indexProgress } = useStore(c.ui);
  const marked = new Set(activityMarked);
  // Opened at a notice's files, the list brings the first of them into view.
  useEffect(() => {
    document.querySelector<HTMLElement>('.activity-popover .job[data-marked]')?.scrollIntoView({ block: 'nearest' });
  }, [activityMarked]);
  return (
    // It takes the focus as it opens, so that the keyboard reaches its
    // buttons next rather than after every book of the grid; and it is a
    // stop of its own, so that its list scrolls by the keys when it holds no
    // button (a long list of transfers, or a large text scale).
    <div class="popover activity-popover" role="dialog" aria-label={t('activity.title')} tabIndex={0} ref={focusOnMount}>
      <h2>{t('activity.title')}</h2>
      {indexProgress && (
        <div class="job-detail" role="status">
          <IndexProgressLine progress={indexProgress} id="activity-index-progress" />
        </div>
      )}
      {jobs.length === 0 && <div class="job-detail">{t('activity.empty')}</div>}
      {jobs.map((job) => (
        <div class="job" data-status={job.status} data-marked={marked.has(job.book_uuid) && job.raw_status === 'failed' ? '' : undefined}>
          <span class="job-title">{job.title}</span>
          <span class="job-detail">{activityDetailText(job)}</span>
          {job.raw_status === 'failed' && (
            <button type="button" class="link-button" aria-label={t('activity.retry_job', { title: job.title })} onClick={() => void c.retryJob(job)}>
              {t('activity.retry')}
            </button>
          )}
        </div>
      ))}
      {jobs.some((job) => job.raw_status === 'failed') && (
        <div class="dialog-actions">
          <button type="button" class="button" onClick={() => void c.clearFailedJobs()}>
            {t('activity.clear_failed')}
          </button>
        </div>
      )}
      <SyncTransfersView transfers={c.transfers} />
    </div>
  );
}

const dialogKeys = new WeakMap<Dialog, number>();
let nextDialogKey = 1;
function dialogKey(dialog: Dialog): number {
  if (!dialogKeys.has(dialog)) dialogKeys.set(dialog, nextDialogKey++);
  return dialogKeys.get(dialog)!;
}

// The cover of a book's tile on the page (of the grid, the shelf of recent
// books, a list), which takes the focus for the book.
function bookTile(uuid: string): HTMLElement | null {
  return document.querySelector<HTMLElement>(`[data-book-uuid="${CSS.escape(uuid)}"] button.cover:not(:disabled)`);
}

export function Overlays({ c }: { c: LibraryController }) {
  const ui = useStore(c.ui);
  // The detail sheet and the activity list closed (Escape, a close button)
  // give the focus back to what opened them (a cover, the Activity button),
  // rather than leaving it nowhere, so that the keyboard carries on from
  // there and not from the top of the page.
  const sheetFocus = useRef(new FocusReturn());
  // The book the sheet showed: its tile has the focus back where what
  // opened the sheet is gone (a menu's Details item) or had no focus (a
  // cover clicked with the mouse, which leaves the focus on the page).
  const sheetBook = useRef<string | null>(null);
  const activityFocus = useRef(new FocusReturn());
  // A menu and the dialog one of its items opens count as one: the focus
  // goes back to the button that opened the menu (or the dialog). Where
  // that button went or can no longer be used (the card of a deleted book,
  // the selection's Delete while the selected books go), the grid's first
  // book not selected has it, so the keyboard carries on in the grid.
  const menuFocus = useRef(new FocusReturn());
  const closed = [
    sheetFocus.current.follow(!!ui.detailUuid, document.activeElement) && sheetFocus.current,
    activityFocus.current.follow(ui.activityOpen, document.activeElement) && activityFocus.current,
    menuFocus.current.follow(!!ui.menu || !!ui.dialog, document.activeElement) && menuFocus.current,
  ];
  const shownBook = sheetBook.current;
  if (ui.detailUuid) sheetBook.current = ui.detailUuid;
  useEffect(() => {
    for (const focus of closed) {
      if (!focus) continue;
      const opener = focus.take();
      const active = document.activeElement;
      if (active && active !== document.body) continue;
      // A menu opened with the mouse had no opener with the focus (the page
      // itself had it).
      if (opener && opener !== document.body && !opener.matches(':disabled')) opener.focus();
      else if (focus === menuFocus.current) document.querySelector<HTMLElement>('.grid-window button:not(:disabled):not([aria-pressed="true"])')?.focus();
      else if (focus === sheetFocus.current && shownBook) bookTile(shownBook)?.focus();
    }
  });
  return (
    <>
      {ui.detailUuid && <DetailSheet c={c} uuid={ui.detailUuid} />}
      {ui.activityOpen && <ActivityPopover c={c} />}
      <MenuView c={c} />
      <ClippingsDialog />
      {ui.dialog && <DialogView key={dialogKey(ui.dialog)} c={c} dialog={ui.dialog} />}
      {ui.notice && (
        <div class="library-notice" role="alert">
          <span>{ui.notice}</span>
          {ui.noticeBooks.length > 0 && (
            <button type="button" class="library-notice-show" onClick={() => c.showNoticeBooks()}>
              {t('library.import.refused_show')}
            </button>
          )}
          <button type="button" class="library-notice-dismiss" aria-label={t('library.notice.dismiss')} title={t('library.notice.dismiss')} onClick={() => c.dismissNotice()}>
            ×
          </button>
        </div>
      )}
      {ui.toast && (
        <div class="toast" role="status">
          {ui.toast}
        </div>
      )}
    </>
  );
}
