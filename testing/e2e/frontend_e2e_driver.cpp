// Drives the real program's front end in the real web engine: starts the
// program's spine (set-up, shell, main window, embedded assets) with the
// books handed over on the command line, then runs a scenario inside the
// main page that uses the library view as a person would: the books appear
// in the grid with their covers, one is deleted through its menu and its confirmation, the two
// others are selected together, moved to a new folder and deleted together.
// Screenshots of each step go to the given folder.
//
//   bq-frontend-e2e --data-dir D --cache-dir C --config-dir G --shots S [--drop FILE]... BOOK...
//
// The files of --drop are dropped on the window at the end, as a file
// manager drops them.
//
// With --scroll-bench N it instead fills the empty data directory with N
// generated books, scrolls the library grid from top to bottom at a steady
// speed (--scroll-speed, pixels per second; --scroll-sort, a sort field of
// the library, default recentRead) and prints the frame intervals
// and the number of page requests as one JSON line starting "[bench] ".
//
// With --settings it instead runs the Settings panel's scenario.
//
// Exits 0 when the scenario passed; prints the failing step otherwise.
#include <gtk/gtk.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "app/app_dir.h"
#include "core/db/connection.h"
#include "core/db/schema.h"
#include "core/library/queries/library_order.h"
#include "testing/e2e/page_scenario.h"

namespace {

namespace fs = std::filesystem;
using bq::app::shell::replace_all;

// Helpers shared by the page scripts: each step waits for what a person
// would see; shot() pauses until the driver has taken the screenshot.
constexpr const char* kPrelude = R"js(
  const state = (window.__bqE2E = { step: 'start', done: false, ok: false, error: null, wantShot: null, shotDone: null, result: null });
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
  const until = async (what, test, ms = 30000) => {
    const end = Date.now() + ms;
    for (;;) {
      const value = test();
      if (value) return value;
      if (Date.now() > end) throw new Error('timed out waiting for ' + what);
      await sleep(100);
    }
  };
  const shot = async (name) => {
    state.wantShot = name;
    await until('screenshot ' + name, () => state.shotDone === name, 10000);
  };
  const ready = () => until('the side bar to be ready', () => document.documentElement.dataset.mainShellReady === 'true' && !document.getElementById('sidebar').hasAttribute('inert'));
  const openLibrary = async () => {
    document.querySelector('#sidebar [data-target="view-library"]').click();
    await until('the library view', () => document.getElementById('view-library').classList.contains('active'));
  };
)js";

// Runs as the body of the function that page_script() builds, so state, until() and shot() come
// from the prelude. Each step names itself in state.step before it acts; a throw lands in the
// catch, which keeps the message, and state.done is set either way. The steps depend on each
// other: Harbour Notes must be deleted first, so that exactly two books remain to be selected,
// moved and deleted. The test for the imported books names Harbour Notes twice because until()
// returns the last value of the chain, and that card is used later. BQ_STARTED_AT and BQ_DROPPED
// are replaced by main().
constexpr const char* kScenario = R"js(
  const card = (title) => Array.from(document.querySelectorAll('#books-list [data-book-uuid]'))
    .find((el) => (el.querySelector('.card-title') || {}).textContent === title);
  const click = (el, mods = {}) => el.dispatchEvent(new MouseEvent('click', { bubbles: true, cancelable: true, ...mods }));
  const barText = () => (document.querySelector('.selection-bar .selection-status') || {}).textContent || '';
  const booksIn = async (folderUuid) => {
    const page = await window.__BQ__.invoke('get_folder_book_page', { folderUuid, field: 'title', order: 'asc', cursor: null });
    return page.items.map((b) => b.title).sort();
  };
  try {
    state.step = 'sidebar';
    await ready();
    // Books handed over on the command line put the reader in front at
    // once; the back end imports them and the first one opens in it, maybe
    // before this page has loaded, and the library comes back for the rest
    // of the scenario.
    state.step = 'reader-first';
    if (!(await window.__BQ__.invoke('embedded_reader_presented'))) throw new Error('the reader was not in front of the library');
    // The library page loads behind the reader, so the request can be older
    // than this page: it must only be newer than the program's start.
    const requested = () => (JSON.parse(localStorage.getItem('brindle-quay.reader-open-request') || 'null') || {}).requestedAt >= BQ_STARTED_AT;
    await until('the first book asked of the reader', requested, 40000);
    // The request is followed by the reader being put in front for it: the
    // library is brought back until it stays.
    for (let tries = 0; tries < 20; tries++) {
      await window.__BQ__.invoke('present_embedded_reader', { reader: false });
      await sleep(250);
      if (!(await window.__BQ__.invoke('embedded_reader_presented'))) break;
    }
    await shot('00-reading-home');
    state.step = 'access';
    const refused = await window.__BQ__.invoke('plugin:window|hide', {}).then(() => 'admitted', (e) => e);
    if (refused?.code !== 'command_not_allowed' || refused?.message !== 'Command plugin:window|hide not allowed by ACL') throw new Error('ungranted shell command: ' + JSON.stringify(refused));
    state.step = 'library-tab';
    await openLibrary();
    state.step = 'imported';
    const found = await until('the imported books in the grid', () => card('Harbour Notes') && card('Tide Tables') && card('Evening Boats') && card('Harbour Notes'), 40000);
    const uuid = found.dataset.bookUuid;
    await until('the grid laid out at the view\'s width', () => found.isConnected && found.getBoundingClientRect().width > 60, 3000);
    await shot('01-library-with-books');

    state.step = 'covers';
    // Text books bring no cover: each gets its generated cover at import,
    // shown in the grid as a thumbnail loaded through the asset protocol.
    await until('cover thumbnails in the grid', () => ['Harbour Notes', 'Tide Tables', 'Evening Boats'].every((t) => {
      const img = card(t) && card(t).querySelector('.cover-image.loaded');
      return img && img.naturalWidth > 0 && img.src.startsWith('asset://localhost/');
    }), 30000);
    await shot('01a-library-covers');

    state.step = 'search';
    document.querySelector('#sidebar [data-target="view-search"]').click();
    const field = await until('the search field', () => document.querySelector('#view-search .search-field'));
    // The books are indexed in the background: ask again now and then until
    // their text is found.
    let asked = 0;
    const hitTitle = await until('a marked passage hit', () => {
      const mark = document.querySelector('#view-search .search-hit mark');
      if (mark) return mark.closest('.search-book').querySelector('.search-book-title').textContent;
      if (Date.now() - asked > 1500) {
        asked = Date.now();
        field.value = field.value === 'stones' ? 'tide' : 'stones';
        field.dispatchEvent(new Event('input', { bubbles: true }));
      }
      return null;
    }, 30000);
    if (!['Harbour Notes', 'Tide Tables', 'Evening Boats'].includes(hitTitle)) throw new Error('search hit in an unknown book: ' + hitTitle);
    await shot('01b-search');
    await openLibrary();

    state.step = 'detail-delete';
    // The detail sheet's Delete asks first; its confirmation lies over the
    // sheet, every part of it the topmost thing where it is drawn.
    click(found.querySelector('.cover'));
    const sheetDelete = await until('the detail sheet\'s Delete', () => document.querySelector('.sheet .dialog-actions .button.danger'));
    // A title of one long word (a German compound, a file name) wraps inside
    // the sheet and the confirmation instead of running out of them.
    const kLongWord = 'Donaudampfschifffahrtsgesellschaftskapitänswitwenrentenversicherung';
    const fitsIn = (part, box) => part.getBoundingClientRect().right <= box.getBoundingClientRect().right + 0.5;
    const sheetTitle = document.querySelector('.sheet .detail-title');
    const sheetTitleText = sheetTitle.textContent;
    sheetTitle.textContent = kLongWord;
    if (sheetTitle.scrollWidth > sheetTitle.clientWidth || !fitsIn(sheetTitle, document.querySelector('.sheet'))) {
      throw new Error(`a long title runs out of the detail sheet: ${sheetTitle.scrollWidth} px wide in ${sheetTitle.clientWidth} px`);
    }
    sheetTitle.textContent = sheetTitleText;
    sheetDelete.click();
    const confirmation = await until('the confirmation over the sheet', () => document.querySelector('.dialog'));
    const question = confirmation.querySelector('p');
    const questionText = question.textContent;
    question.textContent = kLongWord + kLongWord;
    if (question.scrollWidth > question.clientWidth || !fitsIn(question, confirmation)) {
      throw new Error(`a long title runs out of the confirmation: ${question.scrollWidth} px wide in ${question.clientWidth} px`);
    }
    question.textContent = questionText;
    for (const part of [confirmation.querySelector('p'), ...confirmation.querySelectorAll('.dialog-actions button')]) {
      const r = part.getBoundingClientRect();
      const top = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
      if (r.width === 0 || r.right > innerWidth || r.bottom > innerHeight || !part.contains(top)) {
        throw new Error('the confirmation is hidden under ' + (top ? top.className : 'nothing') + ' at ' + JSON.stringify(r));
      }
    }
    await shot('01c-detail-confirm-delete');
    confirmation.querySelector('.dialog-actions button[type="button"]').click();
    await until('the confirmation to close', () => !document.querySelector('.dialog'));
    document.querySelector('.sheet .sheet-header .icon-button').click();
    await until('the sheet to close', () => !document.querySelector('.sheet'));

    state.step = 'menu';
    found.querySelector('.card-menu-btn').click();
    const del = await until('the delete item', () => Array.from(document.querySelectorAll('.menu button')).find((b) => b.classList.contains('danger')));
    del.click();
    const confirm = await until('the confirmation', () => document.querySelector('.dialog button[type="submit"]'));
    await shot('02-confirm-delete');
    confirm.click();
    state.step = 'deleted';
    await until('the book to leave the grid', () => !card('Harbour Notes'));
    const page = await window.__BQ__.invoke('get_library_book_page', { field: 'title', order: 'asc', cursor: null });
    if (page.items.some((b) => b.uuid === uuid)) throw new Error('the book is still in the library');

    state.step = 'select-two';
    // The grid reloads after the deletion: take the cards it shows afterwards.
    const pair = await until('both other books in the reloaded grid', () => {
      const cards = ['Tide Tables', 'Evening Boats'].map((t) => card(t));
      return cards.every((el) => el && el.isConnected && el.dataset.bookUuid) ? cards : null;
    });
    const uuids = pair.map((el) => el.dataset.bookUuid).sort();
    click(pair[0].querySelector('.cover'), { ctrlKey: true });
    click(pair[1].querySelector('.cover'), { shiftKey: true });
    await until('both books selected', () => document.querySelectorAll('#books-list .book-card.selected').length === 2 && /2/.test(barText()));
    if (document.querySelector('.sheet')) throw new Error('a selection click opened the detail sheet');
    await shot('03-two-selected');

    state.step = 'move-to-new-folder';
    document.getElementById('selection-move-btn').click();
    const items = await until('the folder menu', () => { const b = document.querySelectorAll('.menu button'); return b.length ? b : null; });
    items[items.length - 1].click();
    const input = await until('the folder name field', () => document.querySelector('.dialog input.text-input'));
    input.value = 'Tide Books';
    input.dispatchEvent(new Event('input', { bubbles: true }));
    await sleep(50);
    document.querySelector('.dialog button[type="submit"]').click();
    const folderCard = await until('the new folder on the shelf', () => Array.from(document.querySelectorAll('#books-list [data-folder-uuid]'))
      .find((el) => (el.querySelector('.card-title') || {}).textContent === 'Tide Books'));
    await until('the moved books to leave the shelf', () => !card('Tide Tables') && !card('Evening Boats'));
    await until('the selection to drop the moved books', () => !document.querySelector('.selection-bar .selection-status') || !/2/.test(barText()));
    const folderUuid = folderCard.dataset.folderUuid;
    const filed = await booksIn(folderUuid);
    if (JSON.stringify(filed) !== JSON.stringify(['Evening Boats', 'Tide Tables'])) throw new Error('the folder holds ' + JSON.stringify(filed));

    state.step = 'open-folder';
    folderCard.querySelector('.folder-stack').click();
    await until('both books in the folder view', () => card('Tide Tables') && card('Evening Boats'));
    await shot('04-in-folder');

    state.step = 'select-all';
    const selectAll = document.getElementById('bookshelf-select-all-btn');
    if (selectAll.hidden) throw new Error('select all is hidden');
    selectAll.click();
    await until('select all to take both books', () => document.querySelectorAll('#books-list .book-card.selected').length === 2 && /2/.test(barText()));

    state.step = 'delete-together';
    document.getElementById('selection-delete-btn').click();
    const confirmBoth = await until('the bulk confirmation', () => document.querySelector('.dialog button[type="submit"]'));
    if (!/2/.test(document.querySelector('.dialog p').textContent)) throw new Error('the confirmation does not name the count');
    await shot('05-confirm-bulk-delete');
    confirmBoth.click();
    await until('both books to leave the folder view', () => !card('Tide Tables') && !card('Evening Boats'));
    const rest = await window.__BQ__.invoke('get_library_book_page', { field: 'title', order: 'asc', cursor: null });
    if (rest.items.length) throw new Error('books left in the library: ' + JSON.stringify(rest.items.map((b) => b.title)));
    document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));
    await until('the selection bar to close', () => !document.querySelector('.selection-bar'));
    await shot('06-folder-empty');

    if (BQ_DROPPED.length) {
      state.step = 'drop';
      // Files dragged in from a file manager, a book among other files: the
      // book is imported and the note names the files left out.
      const dropped = new DataTransfer();
      dropped.setData('text/uri-list', BQ_DROPPED.join('\r\n'));
      document.dispatchEvent(new DragEvent('drop', { bubbles: true, cancelable: true, dataTransfer: dropped }));
      const toast = () => (document.querySelector('.toast') || {}).textContent || '';
      await until('the note of the drop, naming the file left out', () => /notes\.docx/.test(toast()), 10000)
        .catch(() => { throw new Error('the note of the drop: ' + toast()); });
      if (!/Importing 1 /.test(toast())) throw new Error('the note of the drop: ' + toast());
      // The whole shelf again, out of the folder.
      const all = Array.from(document.querySelectorAll('#view-library .chips .chip')).find((b) => b.textContent.trim() === 'All books');
      if (!all) throw new Error('no chip for the whole shelf');
      all.click();
      await until('the dropped book in the grid', () => card('Night Ferry'), 40000);
      await shot('07-dropped');
    }
    state.ok = true;
  } catch (err) {
    state.error = String(err && err.message || err);
  }
  state.done = true;
)js";

// Scrolls the grid by a steady number of pixels per second, one step per
// animation frame. When the loaded pages end before the grid does, the
// scroll cannot advance: such frames are counted as stalled.
constexpr const char* kScrollBench = R"js(
  try {
    state.step = 'sidebar';
    await ready();
    await openLibrary();
    const lib = window.__bqLibrary;
    const scroller = document.getElementById('main-content');
    if (lib.ui.get().view.field !== BQ_SORT) lib.setView({ field: BQ_SORT });
    state.step = 'first-page';
    await until('the first page', () => lib.list.get().items.length > 0 && !lib.list.get().loading, 60000);
    let requests = 0;
    let wasLoading = false;
    let asked = 0;
    const pageTimes = [];
    lib.list.subscribe((s) => {
      if (s.loading && !wasLoading) {
        requests++;
        asked = performance.now();
      } else if (!s.loading && wasLoading) {
        pageTimes.push(performance.now() - asked);
      }
      wasLoading = s.loading;
    });
    await sleep(1500);
    await shot('scroll-00-top');
    // The frame rate of the page standing still, as the baseline of this
    // display and engine.
    state.step = 'idle';
    const idle = await new Promise((resolve) => {
      const seen = [];
      let last = null;
      const tick = (now) => {
        if (last !== null) seen.push(now - last);
        last = now;
        if (seen.length < 120) requestAnimationFrame(tick);
        else resolve(seen.sort((a, b) => a - b));
      };
      requestAnimationFrame(tick);
    });
    // The library's events while the grid scrolls, by name: work that
    // reaches the page during the scroll besides its own pages.
    const events = {};
    let scrolling = false;
    const unlisten = ['brindlequay:core-domain-changes', 'book_import_queue_changed'].map((name) =>
      window.__BQ__.listen(name, () => {
        if (scrolling) events[name] = (events[name] || 0) + 1;
      }),
    );
    state.step = 'scroll';
    state.recordFrames = true;
    scrolling = true;
    const intervals = [];
    let stalled = 0;
    let slowWithPage = 0;
    const started = performance.now();
    const limit = started + BQ_TIME_LIMIT_MS;
    // The main thread's time per frame: from the frame's start to the first
    // task after it, which runs once the frame's scripts, style, layout and
    // paint are done. Whole milliseconds each, so only the mean says much.
    let updateTotal = 0;
    let updates = 0;
    let frameStart = 0;
    const afterFrame = new MessageChannel();
    afterFrame.port1.onmessage = () => {
      updateTotal += performance.now() - frameStart;
      updates++;
    };
    await new Promise((resolve) => {
      let last = null;
      let wanted = scroller.scrollTop;
      let loaded = lib.list.get().items.length;
      const step = (now) => {
        const at = scroller.scrollTop;
        const s = lib.list.get();
        if (last !== null) {
          intervals.push(now - last);
          if (at + 1 < wanted) stalled++;
          if (now - last > 33.4 && s.items.length !== loaded) slowWithPage++;
        }
        loaded = s.items.length;
        if ((!s.hasMore && at + scroller.clientHeight >= scroller.scrollHeight - 2) || now > limit) return resolve();
        const dt = last === null ? 1000 / 60 : now - last;
        last = now;
        wanted = at + (BQ_SPEED * dt) / 1000;
        scroller.scrollTop = wanted;
        frameStart = now;
        afterFrame.port2.postMessage(0);
        requestAnimationFrame(step);
      };
      requestAnimationFrame(step);
    });
    const seconds = (performance.now() - started) / 1000;
    scrolling = false;
    state.recordFrames = false;
    for (const stop of unlisten) stop();
    await shot('scroll-01-bottom');
    const sorted = intervals.slice().sort((a, b) => a - b);
    const pct = (p) => (sorted.length ? sorted[Math.min(sorted.length - 1, Math.floor((p / 100) * sorted.length))] : 0);
    const share = (ms) => (intervals.length ? intervals.filter((v) => v > ms).length / intervals.length : 0);
    const round = (v) => Math.round(v * 100) / 100;
    const books = lib.list.get().items.filter((e) => e.kind === 'book').length;
    // The frame times are read off the engine's clock: its step (the
    // smallest change of performance.now()) and the intervals by whole
    // milliseconds show whether a share over the budget is late frames or
    // the clock's rounding of frames on time.
    let timerStep = Infinity;
    for (let i = 0, a = performance.now(); i < 200000 && timerStep > 0.001; i++) {
      const b = performance.now();
      if (b > a) timerStep = Math.min(timerStep, b - a);
      a = b;
    }
    const histogram = (values) => {
      const h = {};
      for (const v of values) h[Math.round(v)] = (h[Math.round(v)] || 0) + 1;
      return h;
    };
    state.result = {
      books,
      reached_end: !lib.list.get().hasMore && scroller.scrollTop + scroller.clientHeight >= scroller.scrollHeight - 2,
      seconds: round(seconds),
      scrolled_px: Math.round(scroller.scrollTop),
      speed_px_per_s: BQ_SPEED,
      sort: BQ_SORT,
      frames: intervals.length,
      idle_p50_ms: round(idle[Math.floor(idle.length / 2)]),
      idle_over_16_7: round(idle.filter((v) => v > 16.7).length / idle.length),
      idle_by_ms: histogram(idle),
      by_ms: histogram(intervals),
      timer_step_ms: round(timerStep),
      p50_ms: round(pct(50)),
      p95_ms: round(pct(95)),
      p99_ms: round(pct(99)),
      max_ms: round(sorted.length ? sorted[sorted.length - 1] : 0),
      over_16_7: round(share(16.7)),
      over_25: round(share(25)),
      over_33: round(share(33.4)),
      // A frame counted late only past the budget plus the clock's step.
      over_16_7_and_step: round(share(16.7 + timerStep)),
      frame_update_mean_ms: round(updates ? updateTotal / updates : 0),
      stalled_frames: stalled,
      slow_frames_with_page: slowWithPage,
      page_requests: requests,
      page_p50_ms: round(pageTimes.slice().sort((a, b) => a - b)[Math.floor(pageTimes.length / 2)] || 0),
      page_max_ms: round(Math.max(0, ...pageTimes)),
      rendered_cards: document.querySelectorAll('#books-list .book-card').length,
      events,
    };
    state.ok = state.result.reached_end;
    if (!state.ok) state.error = 'the grid did not reach its end in time';
  } catch (err) {
    state.error = String(err && err.message || err);
  }
  state.done = true;
)js";

// The Settings panel as a person uses it: opened from the user button, the
// app theme switched to dark and the language to Simplified Chinese (the
// window relabels and darkens at once), a heading pattern that does not
// compile refused with the back end's message beside the field, closed
// with Escape and opened again with Ctrl+,.
constexpr const char* kSettingsScenario = R"js(
  state.logs = [];
  const panel = () => document.getElementById('settings-panel');
  const title = () => (document.getElementById('settings-title') || {}).textContent;
  const tabLabel = () => document.querySelector('#sidebar [data-target="view-library"] .nav-label').textContent;
  const pick = (el, value, event = 'change') => {
    el.value = value;
    el.dispatchEvent(new Event(event, { bubbles: true }));
  };
  const key = (init) => document.dispatchEvent(new KeyboardEvent('keydown', { bubbles: true, ...init }));
  try {
    state.step = 'sidebar';
    await ready();
    state.step = 'open';
    document.getElementById('nav-user-btn').click();
    await until('the settings panel', () => panel() && title() === 'Settings' && document.querySelector('#settings-language'));
    await shot('00-settings');

    state.step = 'dark';
    document.querySelector('#settings-panel .segmented [data-value="dark"]').click();
    await until('the dark theme', () => document.documentElement.dataset.appTheme === 'dark');
    state.step = 'language';
    pick(document.getElementById('settings-language'), 'zh-Hans');
    await until('the Chinese labels', () => title() === '设置' && tabLabel() === '书库' && document.documentElement.lang === 'zh-Hans');
    await shot('01-settings-zh-dark');
    const stored = await window.__BQ__.invoke('get_setting', { key: 'app.language' });
    if (stored !== 'zh-Hans') throw new Error('app.language is ' + JSON.stringify(stored));
    // The start-up key follows the settings as they arrive from the back end,
    // so it ends equal to the theme once the language change has settled.
    await until('the start-up theme key kept', () => localStorage.getItem('brindle-quay.app-theme-mode') === 'dark');

    state.step = 'heading-pattern';
    document.getElementById('settings-tab-import').click();
    // The usual headings are chosen at first; the pattern field shows once
    // "My own pattern" is.
    const own = await until('the own pattern choice', () => document.querySelector('#settings-page [role="radio"][data-value="own"]'));
    if (document.getElementById('settings-heading-pattern')) throw new Error('the pattern field shows beside the usual headings');
    own.click();
    const field = await until('the pattern field', () => document.getElementById('settings-heading-pattern'));
    const before = await window.__BQ__.invoke('get_setting', { key: 'import.text_heading_regex' });
    pick(field, '(Chapter', 'input');
    const save = await until('the save button', () => { const b = document.getElementById('settings-heading-save'); return b && !b.disabled && b; });
    save.click();
    const alert = await until('the pattern error', () => document.querySelector('#settings-page [role="alert"]'));
    state.logs.push('heading pattern refused: ' + alert.textContent);
    const kept = await window.__BQ__.invoke('get_setting', { key: 'import.text_heading_regex' });
    if (kept !== before) throw new Error('the refused pattern was stored');
    await shot('02-heading-pattern-error');

    state.step = 'escape';
    key({ key: 'Escape' });
    await until('the panel to close', () => !panel());
    state.step = 'shortcut';
    key({ key: ',', ctrlKey: true });
    await until('the panel to open again', () => panel());

    state.step = 'back-to-english';
    document.getElementById('settings-tab-appearance').click();
    pick(await until('the language field', () => document.getElementById('settings-language')), 'en');
    await until('the English labels', () => title() === 'Settings' && tabLabel() === 'Library');
    state.ok = true;
  } catch (err) {
    state.error = String(err && err.message || err);
  }
  state.done = true;
)js";

// Joins the prelude and a scenario body inside one async arrow function that calls itself. Both
// share a scope, so a body can use await and the helpers, but must not declare a prelude name such
// as state or until again at its top level. The call gives back a promise at once; the outcome is
// read from window.__bqE2E, which the body marks as done at its end.
std::string page_script(const std::string& body) {
  // The first literal is made a std::string because kPrelude is a plain character pointer: two
  // pointers cannot be joined with +, while a string on the left carries the whole chain.
  return std::string("(async () => {") + kPrelude + body + "})();";
}

// Fills data.db of a fresh data directory with `count` books in one
// transaction, through the library's own schema: titles from a small word
// list, most with an author, some read, a few pinned, no files (so that no
// import or index work starts).
bool seed_library(const fs::path& data_dir, int count) {
  namespace db = bq::db;
  // SQLite creates a missing database file but not the directories above it, so the path has to
  // exist before the connection is opened. A directory that is already there is no error.
  fs::create_directories(data_dir);
  // Uses the same file name constant as the check in main(), so the file filled here is the one
  // whose absence was tested there.
  auto conn = db::Connection::open(data_dir / bq::app::kDatabaseFileName);
  // Turns an error into the function's own result: it prints the whole chain of causes to stderr
  // and returns false, so each step below can check, report and leave in one line.
  auto fail = [](const bq::Error& e) {
    std::fprintf(stderr, "[bench] seeding failed: %s\n", e.chain().c_str());
    return false;
  };
  // The connection must be checked before the next line dereferences it.
  if (!conn) return fail(conn.error());
  // The journal mode is set before BEGIN because SQLite cannot switch to WAL inside a transaction.
  if (auto st = db::set_wal_journal_mode(*conn); !st) return fail(st.error());
  // The tables have to exist before the two statements are prepared, since SQLite resolves table
  // and column names at that point and refuses a statement that names an unknown one.
  if (auto st = db::initialize_library_schema(*conn); !st) return fail(st.error());
  // Takes the write lock at once instead of at the first insert. With a single transaction the
  // loop pays for one commit, not one or two per book. An early return below leaves the books
  // uncommitted, but the database file itself stays behind, so main() will refuse the same
  // directory on the next run.
  if (auto st = conn->exec("BEGIN IMMEDIATE"); !st) return fail(st.error());
  // Six values fill seven columns: ?6 stands for both added_at and updated_at, so a seeded book
  // looks unchanged since it was added. The values in bind_all() below must keep the order of
  // these numbers.
  auto book = conn->prepare(
      "INSERT INTO books(uuid, title, author, size, is_pinned, added_at, updated_at) "
      "VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?6)");
  // Here ?2 is used twice, so the row's updated_at equals its last_read_at. Only three values are
  // bound per row.
  auto stats = conn->prepare(
      "INSERT INTO book_stats(book_uuid, last_read_at, last_percentage, updated_at) "
      "VALUES(?1, ?2, ?3, ?2)");
  // Both statements are checked before the loop, which dereferences them without looking again.
  if (!book) return fail(book.error());
  if (!stats) return fail(stats.error());
  // Eighteen words, some with a capital and some without, so the titles differ in case as well as
  // in letters. The list can be changed freely, as its size is taken from the vector, but it must
  // not become empty: the size is the divisor in the loop.
  const std::vector<std::string> words = {
      "river", "Stone", "night", "Garden", "silver", "winter", "Echo", "harbor",  "lantern",
      "Quiet", "ember", "north", "Atlas",  "paper",  "salt",   "Tide", "orchard", "glass"};
  // The fixed seed makes the same build produce the same library for the same count, so that two
  // runs scroll through the same books. Every value below is drawn from this one sequence; adding,
  // removing or moving a draw changes all the books after it, and results are then no longer
  // comparable with earlier ones.
  std::mt19937_64 rng(11);
  for (int i = 0; i < count; ++i) {
    // A UUID in text form takes 36 characters and its closing zero one more, so 40 bytes are
    // enough.
    char uuid[40];
    // The first group is random and the last holds the index, so identifiers stay distinct even
    // when the random part repeats, while their sort order is unrelated to the order of insertion.
    // For i = 255 the text ends in 0000000000ff.
    std::snprintf(uuid, sizeof uuid, "%08x-0000-4000-8000-%012x",
                  static_cast<unsigned>(rng() & 0xffffffffu), static_cast<unsigned>(i));
    // Two words give at most 18 * 18 = 324 pairs, far fewer than a large library needs; the index
    // at the end keeps every title distinct, as in "river Stone 41". Both words may be the same.
    const std::string title =
        words[rng() % words.size()] + " " + words[rng() % words.size()] + " " + std::to_string(i);
    // Stays empty for about one book in ten, the case where the draw below is 0. The others share
    // 800 possible names, "Author 0" to "Author 799", so a large library has many books by the
    // same author.
    std::optional<std::string> author;
    if (rng() % 10 != 0) author = "Author " + std::to_string(rng() % 800);
    // Lies between 1600000000 and 1699999999. The reading time further down is counted from this
    // value, so it is kept in a variable and not drawn again.
    const int64_t added = 1600000000 + static_cast<int64_t>(rng() % 100000000);
    // The arguments follow ?1 to ?6. The size is only a number from 0 to 49999999, with no file
    // behind it. The test i < 12 pins the first twelve books; with a count of twelve or less, all
    // of them are pinned.
    book->bind_all(std::string(uuid), title, author, static_cast<int64_t>(rng() % 50000000), i < 12,
                   added);
    // Inserts the book with the values just bound. A failure ends the whole seeding, so the
    // benchmark never runs on a library with fewer books than asked for.
    if (auto st = book->run(); !st) return fail(st.error());
    // A SQLite statement that has run must be reset before new values can be bound to it, which
    // the next turn of the loop does.
    if (auto st = book->reset(); !st) return fail(st.error());
    // Draws of 0 to 5 out of ten count as read, about six books in ten. The rest get no row in
    // book_stats at all, so the library also has to place books without any reading time when it
    // sorts by that.
    if (rng() % 10 < 6) {
      // The reading time is the adding time plus 0 to 9999999, so no book was read before it was
      // added. The progress is a whole number of hundredths from 0.00 to 0.99: a draw of 37 gives
      // 0.37, and no book reaches 1.
      stats->bind_all(std::string(uuid), added + static_cast<int64_t>(rng() % 10000000),
                      static_cast<double>(rng() % 100) / 100.0);
      if (auto st = stats->run(); !st) return fail(st.error());
      // Needed for the same reason as the reset of the book statement, though here the next
      // binding may come several books later.
      if (auto st = stats->reset(); !st) return fail(st.error());
    }
  }
  // Makes all the books and reading states visible together; up to this point other connections
  // see none of them.
  if (auto st = conn->exec("COMMIT"); !st) return fail(st.error());
  // Runs after the commit, when all the books are in place, since it is given nothing but the
  // connection to find them by. A failure here still returns false although the books are already
  // stored.
  if (auto st = bq::library::queries::ensure_library_manual_order(*conn); !st)
    return fail(st.error());
  // The connection is local and goes out of scope here, before main() starts the program on the
  // same database.
  return true;
}

}  // namespace

// Reads the arguments, builds the one page script that the run needs and hands it over together
// with the program's options. The benchmark wins over --settings, and without either the library
// scenario runs. Returns 2 when the benchmark's data directory is unsuitable, 1 when filling it
// fails, and otherwise the result of run_page_scenario().
int main(int argc, char** argv) {
  // Comes before the loop because GTK removes the options it knows from argc and argv; otherwise
  // they would be taken for books. It ends the program when no display can be opened.
  gtk_init(&argc, &argv);
  // Filled from two sides: take_common_option() is given it for the shared options, and the loop
  // below adds the books to its args.
  bq::app::shell::RunOptions options;
  bq::app::shell::PageScenario scenario;
  scenario.poll_ms = 150;
  // Zero means no benchmark. As atoi() gives 0 for text that is not a number, such a value also
  // leads to the ordinary scenario, and so does a negative one.
  int bench_books = 0;
  bool settings = false;
  // Pixels per second. The page moves by speed * dt / 1000 in each frame, so at 60 frames per
  // second the default of 6000 gives steps of 100 pixels.
  int speed = 6000;
  // Goes into the page script as the view's sort field; the script changes the view only when it
  // is sorted by something else.
  std::string sort = "recentRead";
  // The files of the scenario's drop, as a file manager names them.
  nlohmann::json dropped = nlohmann::json::array();
  // Options with a value move i on by one themselves and match only when another argument follows.
  // One that stands last without its value therefore falls through to the branches below.
  for (int i = 1; i < argc; ++i) {
    // The copy makes the comparisons below compare text; two character pointers would be compared
    // by address.
    const std::string arg = argv[i];
    if (arg == "--settings") {
      settings = true;
    } else if (arg == "--scroll-bench" && i + 1 < argc) {
      bench_books = std::atoi(argv[++i]);
    } else if (arg == "--scroll-sort" && i + 1 < argc) {
      sort = argv[++i];
    } else if (arg == "--drop" && i + 1 < argc) {
      // The page drops these as a URI list, so each entry needs the form of a file URI. The path
      // must be absolute, as nothing here completes it, and only spaces are escaped: "Night
      // Ferry.txt" becomes "Night%20Ferry.txt". Other characters that a URI does not allow must
      // not occur in the path. The drop step looks for a note naming notes.docx and for a book
      // called Night Ferry.
      dropped.push_back("file://" + replace_all(argv[++i], " ", "%20"));
    } else if (arg == "--scroll-speed" && i + 1 < argc) {
      // At least 1, because with a speed of zero the grid would never move and a negative one
      // would push it against its top; the run would then last until its time limit.
      speed = std::max(1, std::atoi(argv[++i]));
    } else if (bq::app::shell::take_common_option(argc, argv, i, options, scenario)) {
      // The shared parser has dealt with this argument, so it must not reach the last branch and
      // be taken for a book.
      continue;
    } else {
      // Whatever no branch claims is passed on in its given order. The order matters for the
      // library scenario, which expects the first book to be opened in the reader. It also needs
      // books titled Harbour Notes, Tide Tables and Evening Boats and no others, since it ends by
      // checking that the library is empty.
      options.args.push_back(arg);
    }
  }
  // The bench's own limit on the scroll, and the driver's on the whole run.
  scenario.limit_seconds = 55;
  if (bench_books > 0) {
    // Without a data directory the seeding would have no place of its own to write to, and with an
    // existing database the generated books would be mixed into a library already there. Both are
    // refused before anything is written. A directory that exists but holds no database is
    // accepted.
    if (options.data_dir.empty() || fs::exists(options.data_dir / bq::app::kDatabaseFileName)) {
      std::fprintf(stderr, "[bench] --scroll-bench needs a fresh --data-dir\n");
      return 2;
    }
    // The library must be complete before the program starts, so that the scroll measures the grid
    // and not the arrival of books. data_dir is read here, while options is still whole; it is
    // moved away at the end.
    if (!seed_library(options.data_dir, bench_books)) return 1;
    // Both limits below come from this one number, so they change together. At the default speed,
    // 600 seconds are enough for 3600000 pixels of grid.
    const int scroll_seconds = 600;
    // The driver's limit, 690 seconds, has to lie beyond the page's own. The page then stops
    // scrolling first and can still report its frame figures, with reached_end false, instead of
    // being cut off. The extra 90 seconds cover loading, the idle measurement and the screenshots.
    scenario.limit_seconds = scroll_seconds + 90;
    // The placeholders are replaced as plain text, so none may be part of another's name. BQ_SPEED
    // stands in two places, the scroll step and the reported result.
    std::string script = replace_all(kScrollBench, "BQ_SPEED", std::to_string(speed));
    // The page compares this with performance.now(), which counts in milliseconds: 600 seconds
    // become 600000.
    script = replace_all(script, "BQ_TIME_LIMIT_MS", std::to_string(scroll_seconds * 1000));
    // dump() adds the quotes and escapes, so recentRead arrives in the script as a string literal
    // and not as a variable name. It is replaced last, so the text given by the user is not
    // searched for the other placeholders.
    scenario.script = page_script(replace_all(script, "BQ_SORT", nlohmann::json(sort).dump()));
  } else {
    // Milliseconds since the epoch by the wall clock, the unit and clock of JavaScript's
    // Date.now(); a steady clock could not be compared with a time stored by the page. It is taken
    // before the program starts, so a request to open a book left in local storage by an earlier
    // run is older and does not count.
    const auto started = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::system_clock::now().time_since_epoch());
    // The inner call puts in the start time first, so the file names added by the outer one are
    // not searched for it. The JSON array is also a valid JavaScript array; without --drop it is
    // [], whose length of 0 makes the script skip the drop step.
    const std::string library =
        replace_all(replace_all(kScenario, "BQ_STARTED_AT", std::to_string(started.count())),
                    "BQ_DROPPED", dropped.dump());
    // The settings script contains no placeholders and is used as it stands. Any books given are
    // still in options.args in that case.
    scenario.script = page_script(settings ? kSettingsScenario : library);
  }

  // Both objects are given away here and must not be used afterwards. The result becomes the exit
  // code of the process.
  return bq::app::shell::run_page_scenario(std::move(options), std::move(scenario));
}
