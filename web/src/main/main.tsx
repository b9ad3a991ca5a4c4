// The main window's entry module: language and theme, the side bar's tabs,
// the views, dropping files to import, keyboard shortcuts, and the ready
// signal that lets the shell show the window.
import { useEffect, useRef } from 'preact/hooks';
import { announce, prepareAnnouncements } from '../announce';
import { keepTabInPage } from '../tab_round';
import { keepEngineMenuToText } from '../page_menu';
import { applyI18n, catalogsLoaded, loadCatalog, resolveLanguage, setLanguage, t } from '../i18n';
import { followRadioGroupKeys } from '../radio_group_keys';
// Roots drawn through it are drawn again when the interface language changes.
import { renderLiveRoot as render, renderLiveRootsAgain } from '../i18n/live_roots';
import { emit, hasBridge, invoke, kLibraryPickBooksEvent, kReaderOpenSettingsEvent, kWindowBootstrapReadyEvent, listen } from '../ipc';
import { pickAndPreviewClippings } from './clippings';
import { droppedPaths, LibraryController } from './library_controller';
import { afterFirstLibraryFrame } from './first_frame';
import { makeEmbeddedReader, openedBefore } from '../reader/open_request';
import { pageStorage } from '../reader/open_problems';
import { holdsAnOpenedBook } from '../library/library_source';
import { hostInLibrary, pageDuties, relabelTray } from './background_work';
import { fontPaths } from '../settings/user_fonts';
import { batchThemes } from '../library/batch_theme';
import { organise } from '../library/organise_controller';
import { OrganiseButton } from '../library/organise_button';
import { BookGrid, firstScreenBooks, LibraryToolbar, SelectionBar, TagBar } from './library_view';
import { thumbnails } from './cover_thumbnails';
import type { CatalogController } from '../library/catalog_controller';
import { Overlays } from './overlays';
import { askReadingHomeFirst, ReadingHome } from './reading_home';
import type { ThoughtsController } from '../thoughts/thoughts_controller';
import { useStore } from '../store';
import { runningCount } from './sync_transfers';
import { SettingsController } from '../settings/settings_controller';
import { librarySort, librarySortToStore, libraryViewSort } from '../settings/settings_model';
import { settingsFocusTarget } from '../settings/settings_focus';
import { followWindowSettings, onSettingChange } from '../settings/window_settings';
import { timingMark } from '../reader/timing_mark';
import { followViewShown } from '../hidden_view';
import { laterRoot, showWhenWanted } from './later_roots';

const root = document.documentElement;

function loadIconTable(): void {
  const link = document.createElement('link');
  link.rel = 'stylesheet';
  link.href = '/assets/v1.9.3/BV-ufQpZ.css';
  document.head.appendChild(link);
}

function must(id: string): HTMLElement {
  const el = document.getElementById(id);
  if (!el) throw new Error(`the page shell lacks #${id}`);
  return el;
}

// Told of every change of view (Library → Catalogues stops its requests when left).
let tabChanged: (target: string) => void = () => {};
// Puts the focus in the Search tab's field, once the tab is drawn.
let focusSearchField: () => void = () => {};

function selectTab(target: string): void {
  tabChanged(target);
  document.querySelectorAll<HTMLElement>('#sidebar .nav-item[data-target]').forEach((tab) => {
    // A view reached from another tab's view keeps that tab lit.
    const on = tab.dataset.target === target || tab.dataset.also === target;
    tab.classList.toggle('active', on);
    if (on) tab.setAttribute('aria-current', 'page');
    else tab.removeAttribute('aria-current');
  });
  document.querySelectorAll<HTMLElement>('#main-content > .view').forEach((view) => view.classList.toggle('active', view.id === target));
  document.body.classList.toggle('is-reading-home-active', target === 'view-reading');
  must('main-content').scrollTop = 0;
}

// The width of the view shown: every view's container is as wide, so it
// is the width a hidden view will have when shown.
function shownViewWidth(): number {
  return document.querySelector<HTMLElement>('#main-content > .view.active > .container')?.clientWidth ?? 0;
}

function isTextField(target: EventTarget | null): boolean {
  return target instanceof HTMLElement && (target.isContentEditable || ['INPUT', 'TEXTAREA', 'SELECT'].includes(target.tagName));
}

function Unavailable() {
  return <div class="empty-state">{t('view.unavailable')}</div>;
}

function ActivityBadge({ c }: { c: LibraryController }) {
  const { jobs } = useStore(c.ui);
  const transfers = useStore(c.transfers.ui);
  const working = jobs.filter((j) => j.raw_status !== 'failed').length;
  const syncing = runningCount(transfers);
  const busy = working + syncing;
  const button = must('nav-activity-btn');
  button.dataset.busy = busy > 0 ? 'true' : 'false';
  useWorkAnnouncements(working > 0, syncing > 0);
  return busy > 0 ? <span class="activity-badge">{busy}</span> : null;
}

// Long work said to a screen reader as it ends (an import's start is told
// by its notice), and sync as it starts and ends.
function useWorkAnnouncements(working: boolean, syncing: boolean): void {
  const was = useRef({ working, syncing });
  useEffect(() => {
    const before = was.current;
    was.current = { working, syncing };
    if (before.working && !working) announce(t('activity.finished'));
    if (!before.syncing && syncing) announce(t('activity.cloud.syncing'));
    if (before.syncing && !syncing) announce(t('activity.sync.finished'));
  }, [working, syncing]);
}

async function start(): Promise<void> {
  // Where a book was opened before, the reader's page and surface load
  // hidden from now, beside the library's own start, so that "Continue
  // reading" clicked as soon as it is shown finds them loaded; elsewhere the
  // library's first frame decides (startBackgroundWork).
  if (hasBridge() && openedBefore(pageStorage())) void makeEmbeddedReader().catch(() => {});
  const systemLanguage = resolveLanguage(navigator.language);
  setLanguage(systemLanguage);
  void loadCatalog(systemLanguage).catch(() => {});
  followRadioGroupKeys(document);
  // The opening view's books are asked for beside the settings, so that its
  // first frames show them.
  const opening = hasBridge() ? askReadingHomeFirst() : undefined;
  const settings = new SettingsController();
  followWindowSettings(settings, () => {
    renderLiveRootsAgain();
    relabelTray();
  });
  // The language and theme come from the settings before anything is drawn.
  await settings.start();
  await catalogsLoaded();
  loadIconTable();
  prepareAnnouncements();
  keepTabInPage();
  keepEngineMenuToText();
  applyI18n(document);
  // Back from the reader, the focus goes to what opened the book, or to the
  // tab shown when that was drawn again meanwhile. With the settings opened
  // as the page came to the front (Ctrl+, in the reader), before the page
  // was shown and could take a focus, their section has it.
  followViewShown(document, () => settingsFocusTarget(document.getElementById('settings-panel')) ?? document.querySelector<HTMLElement>('#sidebar .nav-item.active'));

  const c = new LibraryController();
  const applySort = () => {
    const sort = libraryViewSort(librarySort(settings.ui.get().values));
    const view = c.ui.get().view;
    if (sort.field !== view.field || sort.order !== view.order) c.setSort(sort);
  };
  applySort();
  onSettingChange(settings, 'library.sort.v1', applySort);
  // A sort chosen in the library's toolbar becomes the stored sort.
  let shownView = c.ui.get().view;
  c.ui.subscribe(() => {
    const view = c.ui.get().view;
    if (view === shownView) return;
    shownView = view;
    const text = librarySortToStore(view, settings.ui.get().values);
    if (text !== null) void settings.setValue('library.sort.v1', text);
  });
  (window as unknown as { __bqLibrary?: LibraryController }).__bqLibrary = c;

  document.querySelectorAll<HTMLElement>('#sidebar .nav-item[data-target]').forEach((tab) => {
    tab.addEventListener('click', () => {
      selectTab(tab.dataset.target!);
      if (tab.dataset.target === 'view-search') focusSearchField();
    });
  });
  must('nav-activity-btn').addEventListener('click', () => c.ui.set({ activityOpen: !c.ui.get().activityOpen, activityMarked: [] }));
  const userButton = must('nav-user-btn');
  userButton.addEventListener('click', () => (settings.ui.get().open ? settings.close() : settings.show()));
  must('bookshelf-menu-btn').addEventListener('click', (e) => {
    const r = (e.currentTarget as HTMLElement).getBoundingClientRect();
    c.ui.set({
      menu: {
        x: r.right - 200,
        y: r.bottom + 4,
        items: [
          { label: t('library.import'), run: () => (c.ui.set({ menu: null }), void c.pickAndImport()) },
          { label: t('clippings.import'), run: () => (c.ui.set({ menu: null }), void pickAndPreviewClippings((text) => c.toast(text))) },
          { label: t('library.folder.new'), run: () => c.newFolder() },
        ],
      },
    });
  });
  must('bookshelf-shelf-menu-btn').addEventListener('click', (e) => {
    const r = (e.currentTarget as HTMLElement).getBoundingClientRect();
    const ui = c.ui.get();
    c.ui.set({
      menu: {
        x: r.left,
        y: r.bottom + 4,
        items: [
          { label: t('library.scope.all'), run: () => (c.ui.set({ menu: null }), c.setView({ scope: { kind: 'all' } })) },
          { label: t('catalog.open'), run: () => (c.ui.set({ menu: null }), selectTab('view-catalogues')) },
          ...ui.folders.map((f) => ({
            label: f.folder.name,
            run: () => (c.ui.set({ menu: null }), c.setView({ scope: { kind: 'folder' as const, uuid: f.folder.uuid, name: f.folder.name } })),
          })),
        ],
      },
    });
  });

  const libraryContainer = must('view-library').querySelector<HTMLElement>('.container')!;
  const toolbarHost = document.createElement('div');
  libraryContainer.querySelector('.bookshelf-title-row')!.after(toolbarHost);
  render(<LibraryToolbar c={c} />, toolbarHost);
  const tagBar = must('library-tag-filter-bar');
  tagBar.setAttribute('aria-label', t('library.scope.tag'));
  render(<TagBar c={c} host={tagBar} />, tagBar);
  const grid = must('books-list');
  render(<BookGrid c={c} host={grid} scroller={must('main-content')} empty={must('drag-drop-area')} shownWidth={shownViewWidth} />, grid);
  const selectionHost = document.createElement('div');
  selectionHost.className = 'selection-bar-host';
  grid.after(selectionHost);
  render(<SelectionBar c={c} />, selectionHost);
  // The shell's select-all button shows once the view holds a book.
  const selectAll = must('bookshelf-select-all-btn');
  selectAll.classList.add('button');
  selectAll.addEventListener('click', () => void c.selectAll());
  const syncSelectAll = () => {
    selectAll.hidden = !c.list.get().items.some((entry) => entry.kind === 'book');
  };
  c.list.subscribe(syncSelectAll);
  syncSelectAll();
  // Organise with AI… sits left of Select all in the title bar, where it
  // takes no room from the toolbar or the grid.
  const organiseEntry = document.createElement('span');
  organiseEntry.className = 'organise-entry';
  selectAll.before(organiseEntry);
  render(<OrganiseButton o={organise} />, organiseEntry);
  render(<ReadingHome c={c} openLibrary={() => selectTab('view-library')} />, must('reading-home'));
  // The tabs other than the opening view's and the library's, Settings and
  // the library's own dialogs are drawn when first wanted (later_roots).
  let thoughts: ThoughtsController | null = null;
  const showThoughts = laterRoot(
    must('view-thoughts').querySelector<HTMLElement>('.container')!,
    () => Promise.all([import('../thoughts/thoughts_controller'), import('../thoughts/thoughts_view')]),
    ([{ ThoughtsController }, { ThoughtsView }]) => <ThoughtsView s={(thoughts = new ThoughtsController())} c={c} />,
  );
  const searchActions = {
    openNote: (noteUuid: string) => {
      selectTab('view-thoughts');
      void showThoughts().then(() => thoughts?.open(noteUuid));
    },
    showAuthor: (name: string) => {
      selectTab('view-library');
      c.setView({ scope: { kind: 'author', name } });
    },
    showTag: (name: string) => {
      selectTab('view-library');
      c.setView({ tag: name });
    },
  };
  const showSearch = laterRoot(
    must('view-search').querySelector<HTMLElement>('.container')!,
    () => Promise.all([import('./search_view'), import('../search/search_controller'), import('../search/global_search')]),
    ([{ SearchView }, { SearchController }, { kEmptyGlobalResult, searchGlobal }]) => (
      <SearchView s={new SearchController(searchGlobal, kEmptyGlobalResult)} c={c} actions={searchActions} />
    ),
  );
  focusSearchField = () => void showSearch().then(([view]) => view.focusSearchField());
  let catalogs: CatalogController | null = null;
  const showCatalogs = laterRoot(
    must('view-catalogues').querySelector<HTMLElement>('.container')!,
    () => Promise.all([import('../library/catalog_controller'), import('../library/catalog_view')]),
    ([{ CatalogController }, { CatalogView }]) => {
      catalogs = new CatalogController({ openBook: (uuid) => c.openBook(uuid) });
      return <CatalogView c={catalogs} library={c.ui} openSettings={() => settings.show('catalogs')} showLibrary={() => selectTab('view-library')} />;
    },
  );
  // Catalogues drawn after their view was left again start no requests.
  const loadCatalogs = () => {
    if (must('view-catalogues').classList.contains('active')) void catalogs?.load();
  };
  tabChanged = (target) => {
    // A book's details sheet and a menu belong to the view they were opened
    // from: going to another view closes them, where they stayed over it.
    if (target !== document.querySelector('#main-content > .view.active')?.id) c.ui.set({ detailUuid: null, menu: null });
    if (target === 'view-search') void showSearch();
    if (target === 'view-thoughts') void showThoughts();
    if (target === 'view-catalogues') void showCatalogs().then(loadCatalogs);
    else catalogs?.leave();
  };
  // A catalogue added or changed in Settings shows when Settings closes.
  let settingsOpen = false;
  settings.ui.subscribe(() => {
    const open = settings.ui.get().open;
    if (settingsOpen && !open) loadCatalogs();
    settingsOpen = open;
  });
  render(<Unavailable />, must('view-overview').querySelector<HTMLElement>('.container')!);
  const badgeHost = document.createElement('span');
  must('nav-activity-btn').appendChild(badgeHost);
  render(<ActivityBadge c={c} />, badgeHost);
  const overlayHost = document.createElement('div');
  document.body.appendChild(overlayHost);
  render(<Overlays c={c} />, overlayHost);
  const batchHost = document.createElement('div');
  document.body.appendChild(batchHost);
  const showBatch = laterRoot(batchHost, () => import('../library/batch_theme_dialog'), ({ BatchThemeDialog }) => <BatchThemeDialog b={batchThemes} />);
  showWhenWanted(batchThemes.ui, (s) => s.view !== null, showBatch);
  const organiseHost = document.createElement('div');
  document.body.appendChild(organiseHost);
  const showOrganise = laterRoot(organiseHost, () => import('../library/organise_dialog'), ({ OrganiseDialog }) => <OrganiseDialog o={organise} />);
  showWhenWanted(organise.ui, (s) => s.open, showOrganise);
  const settingsHost = document.createElement('div');
  document.body.appendChild(settingsHost);
  const showSettings = laterRoot(
    settingsHost,
    () => import('../settings/settings_view'),
    ({ SettingsView }) => <SettingsView s={settings} returnFocus={() => userButton.focus()} />,
  );
  showWhenWanted(settings.ui, (s) => s.open, showSettings);

  // Files dragged from the file manager arrive as file:// URIs.
  const overlay = must('global-drag-overlay');
  let depth = 0;
  const hasFiles = (e: DragEvent) => Array.from(e.dataTransfer?.types ?? []).some((type) => type === 'Files' || type === 'text/uri-list');
  document.addEventListener('dragenter', (e) => {
    if (!hasFiles(e)) return;
    depth += 1;
    overlay.classList.add('visible');
  });
  document.addEventListener('dragleave', () => {
    depth = Math.max(0, depth - 1);
    if (depth === 0) overlay.classList.remove('visible');
  });
  document.addEventListener('dragover', (e) => {
    if (hasFiles(e)) e.preventDefault();
  });
  document.addEventListener('drop', (e) => {
    depth = 0;
    overlay.classList.remove('visible');
    if (!hasFiles(e)) return;
    e.preventDefault();
    const paths = droppedPaths(e.dataTransfer?.getData('text/uri-list') ?? '');
    // Over Settings → Fonts a drop imports fonts, elsewhere books.
    const ui = settings.ui.get();
    if (ui.open && ui.section === 'fonts') void settings.fonts.importPaths(fontPaths(paths));
    else if (paths.length) void c.importDropped(paths);
  });

  document.addEventListener('keydown', (e) => {
    const mod = e.ctrlKey || e.metaKey;
    // Ctrl+Q quits and Ctrl+W closes the window, from everywhere.
    if (mod && !e.shiftKey && !e.altKey && ['q', 'w'].includes(e.key.toLowerCase())) {
      e.preventDefault();
      void invoke('plugin:window|close', { label: 'main' }).catch(() => {});
      return;
    }
    // The Settings panel covers the window: while it is open only Escape,
    // which closes it, reaches past it. The panel closes itself on an
    // Escape pressed in it, once its page's inline parts let the key go;
    // here it closes on one pressed with the focus nowhere.
    if (settings.ui.get().open) {
      if (e.key === 'Escape' && !e.defaultPrevented) {
        e.preventDefault();
        settings.close();
      }
      return;
    }
    if (mod && e.key === ',') {
      e.preventDefault();
      settings.show();
    } else if (e.key === 'Escape') {
      if (c.closeTop()) e.preventDefault();
    } else if (mod && e.key.toLowerCase() === 'o') {
      e.preventDefault();
      selectTab('view-library');
      void c.pickAndImport();
    } else if (mod && e.key.toLowerCase() === 'a' && must('view-library').classList.contains('active') && !c.ui.get().dialog && !isTextField(e.target)) {
      e.preventDefault();
      void c.selectAll();
    } else if (mod && e.key.toLowerCase() === 'f') {
      e.preventDefault();
      selectTab('view-search');
      focusSearchField();
    }
  });

  // Ctrl+, in the reader: the library comes to the front with the settings,
  // and the reader again once they close.
  let backToReader = false;
  listen(kReaderOpenSettingsEvent, async () => {
    backToReader = (await invoke('embedded_reader_presented').catch(() => false)) === true;
    if (backToReader) await invoke('present_embedded_reader', { reader: false }).catch(() => (backToReader = false));
    else await invoke('plugin:window|set_focus', { label: 'main' }).catch(() => {});
    settings.show();
  });
  settings.ui.subscribe(() => {
    if (settings.ui.get().open || !backToReader) return;
    backToReader = false;
    void invoke('present_embedded_reader', { reader: true }).catch(() => {});
  });

  // The tray's import item chosen while the reader held the tray: the
  // library was put in front for it.
  listen(kLibraryPickBooksEvent, () => {
    selectTab('view-library');
    void c.pickAndImport();
  });
  c.start();
  const sidebar = must('sidebar');
  sidebar.removeAttribute('inert');
  root.setAttribute('data-main-shell-ready', 'true');
  // The shell is built and can paint: the window is shown now. Not from an
  // animation frame, which a hidden window never gets.
  if (!hasBridge()) return;
  timingMark('main:ready');
  emit(kWindowBootstrapReadyEvent, { label: 'main' });
  // The library's first screen of covers is made ready behind the opening
  // view (the same width as the library's) as soon as its books are known,
  // so that the grid shows its pictures in its first frame when the
  // Library tab is chosen, even at once.
  let warmed: Promise<void> = Promise.resolve();
  const warm = () => {
    const first = firstScreenBooks(c.list.get().items, shownViewWidth(), must('main-content').clientHeight);
    warmed = thumbnails.warm(first.books, first.edge);
  };
  // The rest waits for the library's first frame: the books come first.
  afterFirstLibraryFrame(
    { list: c.list, frame: (run) => requestAnimationFrame(run), later: (run, ms) => setTimeout(run, ms), opening, listed: warm },
    () => startBackgroundWork(c, settings, warmed),
  );
}

// From the first screen's covers made ready (or, when that takes longer,
// from the longest wait for them) to the start-up search maintenance.
const kMaintenanceDelayMs = 1500;
const kWarmingWaitMs = 5000;

// Start-up work that nobody waits for: the process's background duties,
// taken over from the reader when it held them while this page was not
// loaded. Synchronisation is paced by one page of the process at a time, so
// two pages never start the same run; Settings → Sync shows this one.
function startBackgroundWork(c: LibraryController, settings: SettingsController, warmed: Promise<void>): void {
  // In a library with a book the user has been reading, the reader's page
  // and surface load hidden now, once the library's first frame is painted,
  // so that reopening it (a click on "Continue reading" as soon as it is
  // shown) finds them loaded or nearly so. Other libraries leave the reader
  // until a book is opened: a hidden reader keeps a web process of 50-70 MB.
  timingMark('main:library-frame');
  if (holdsAnOpenedBook(c.list.get().items)) void makeEmbeddedReader().catch(() => {});
  // The start-up search maintenance indexes what is left to index, a whole
  // library after an import of one. Started with the first frame, it took
  // the processor from the opening view's next frames and the grid's
  // covers on a busy machine (a click on Library then waited up to a
  // second for them); it starts once these are done and the start has
  // settled.
  const wait = (ms: number) => new Promise((done) => setTimeout(done, ms));
  const settled = Promise.race([warmed, wait(kWarmingWaitMs)]).then(() => wait(kMaintenanceDelayMs));
  const scheduler = hostInLibrary(pageDuties(settled), () => void c.pickAndImport());
  settings.sync.useScheduler(scheduler);
}

void start();
