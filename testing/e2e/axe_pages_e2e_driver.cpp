// Runs the axe-core accessibility rules in the real program's pages, in the
// real web engine, as a keyboard user reaches them: the reading home, the
// library with a book, the book's details, the search and thoughts views,
// the activity panel, each section of the settings (the sync page among
// them), then the reader with the book open and its offer to run the book's
// scripts, its contents panel (which must start under the top bar and the
// offer) and its list of keys; the main page's again in
// the dark theme. Each check's findings of impact
// "serious" or "critical" fail the run; all findings are printed as
// "[page] " lines and the serious ones, by page, as one "[bench] " JSON line.
//
//   bq-axe-pages-e2e --data-dir D --cache-dir C --config-dir G --shots S
//                    --axe AXE_MIN_JS --book UUID
//
// The book's own pages (the frames of its documents in the reader) are the
// book's, not the program's, and are left out.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>

#include "testing/e2e/page_scenario.h"

namespace {

// The rules as axe-core ships them, and the one it keeps as experimental
// that compares a control's name with its visible text.
constexpr const char* kAxeSummary = R"js(
  window.__bqAxeCheck = (context) => axe.run(context, {
    rules: { 'label-content-name-mismatch': { enabled: true } },
    resultTypes: ['violations'],
  }).then((r) => r.violations.map((v) => ({
    id: v.id, impact: v.impact, help: v.help,
    nodes: v.nodes.slice(0, 5).map((n) => ({ target: n.target.join(' '), html: n.html.slice(0, 240), summary: n.failureSummary })),
  })));
)js";

// Runs in the main page and reports through window.__bqE2E. Each check logs its findings, then
// asks for a picture by setting wantShot and waits until shotDone holds the same name. Findings
// are gathered by page and do not stop the run; a wait that times out does, by throwing to the
// catch. `done` is set last, on both paths, so ok, error and result are final by then. The order
// matters: mainPages only labels its checks with a theme, so settingsTabs('dark') must switch to
// it before mainPages('dark').
constexpr const char* kScenario = R"js(
(async () => {
  const state = (window.__bqE2E = { step: 'start', done: false, ok: false, error: null, wantShot: null, shotDone: null, logs: [], result: null });
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
  const until = async (what, test, ms = 30000) => {
    for (const end = Date.now() + ms; ; await sleep(50)) {
      const value = await test();
      if (value) return value;
      if (Date.now() > end) throw new Error('timed out waiting for ' + what);
    }
  };
  __PROBE__
  const shot = async (name, reader) => {
    state.shotOfReader = !!reader;
    state.wantShot = name;
    await until('screenshot ' + name, () => state.shotDone === name, 10000);
  };
  const bq = window.__BQ__;
  const book = __BOOK__;
  const serious = {};
  const record = async (name, findings) => {
    for (const v of findings) state.logs.push(`${name}: ${v.impact} ${v.id} (${v.help}): ${JSON.stringify(v.nodes)}`);
    const bad = findings.filter((v) => v.impact === 'serious' || v.impact === 'critical');
    if (bad.length) serious[name] = bad.map((v) => ({ id: v.id, impact: v.impact, nodes: v.nodes.map((n) => n.target) }));
    state.logs.push(`${name}: ${findings.length} finding(s), ${bad.length} serious or critical`);
    await shot(name, name.startsWith('reader'));
  };
  const check = async (name, context = document) => record(name, await window.__bqAxeCheck(context));
  // In the reader's page, leaving out the frames of the book's documents.
  const checkReader = async (name) => {
    await probe('(window.__bqAxeFound = null, window.__bqAxeCheck({ exclude: [["iframe"]] }).then((f) => (window.__bqAxeFound = f), (e) => (window.__bqAxeFound = { error: String(e) })), 1)', true);
    const found = await until('the rules in the reader', () => probe('window.__bqAxeFound'), 60000);
    if (found.error) throw new Error('axe-core in the reader: ' + found.error);
    await record(name, found);
  };
  const key = (init, target = document.activeElement || document.body) =>
    target.dispatchEvent(new KeyboardEvent('keydown', { bubbles: true, cancelable: true, ...init }));
  const view = async (target, what) => {
    document.querySelector(`#sidebar [data-target="${target}"]`).click();
    await until(target, () => document.getElementById(target).classList.contains('active') && what());
  };
  const settingsTabs = async (theme) => {
    document.getElementById('nav-user-btn').click();
    const tabs = await until('the settings', () => {
      const found = document.querySelectorAll('#settings-panel [role="tab"]');
      return found.length && found;
    });
    if (theme) {
      tabs[0].click();
      (await until('the theme choice', () => document.querySelector(`#settings-panel .segmented [data-value="${theme}"]`))).click();
      await until('the theme', () => document.documentElement.dataset.appTheme === theme);
    }
    for (const tab of tabs) {
      state.step = tab.id;
      tab.click();
      await until(tab.id + ' shown', () => tab.getAttribute('aria-selected') === 'true' &&
        document.querySelector('#settings-page > :not(.settings-page-title):not(.error-line)'));
      await check(`${tab.id}${theme ? '-' + theme : ''}`, document.getElementById('settings-panel'));
    }
    key({ key: 'Escape' });
    await until('the settings closed', () => !document.getElementById('settings-panel'));
  };
  // The main page's views, with the theme it is in.
  const mainPages = async (theme) => {
    state.step = 'reading-home';
    await view('view-reading', () => document.querySelector('#reading-home h1, #reading-home h2'));
    await check('reading-home-' + theme);
    state.step = 'library';
    const cover = () => document.querySelector(`#books-list [data-book-uuid="${book}"] button.cover`);
    // Brought into sight, as the keyboard's focus would: the picture loads near the viewport.
    await view('view-library', () => (cover()?.scrollIntoView({ block: 'nearest' }), cover()?.querySelector('.cover-image.loaded')));
    await check('library-' + theme);
    state.step = 'details';
    cover().click();
    const sheet = await until('the book details', () => document.querySelector('.sheet[role="dialog"]:has(.sheet-body)'));
    await check('details-' + theme, sheet);
    key({ key: 'Escape' });
    await until('the details closed', () => !document.querySelector('.sheet[role="dialog"]'));
    state.step = 'search';
    await view('view-search', () => document.querySelector('#view-search .search-field'));
    await check('search-' + theme);
    state.step = 'thoughts';
    await view('view-thoughts', () => document.querySelector('#view-thoughts .container > *'));
    await check('thoughts-' + theme);
    state.step = 'activity';
    document.getElementById('nav-activity-btn').click();
    const activity = await until('the activity panel', () => document.querySelector('.popover[role="dialog"]'));
    await check('activity-' + theme, activity);
    key({ key: 'Escape' });
    await until('the activity closed', () => !document.querySelector('.popover[role="dialog"]'));
  };
  try {
    state.step = 'ready';
    // Until the window shows, the page is out of sight and out of the tree.
    await until('the main page shown', () => document.documentElement.dataset.mainShellReady === 'true' &&
      !document.getElementById('sidebar').hasAttribute('inert') && !document.body.inert);
    await mainPages('light');
    await settingsTabs(null);

    state.step = 'reader';
    await view('view-library', () => true);
    const opened = await until('the cover', () => document.querySelector(`#books-list [data-book-uuid="${book}"] button.cover`));
    opened.focus();
    key({ key: 'Enter' }, opened);
    await until('the first page', async () => (await probe('performance.getEntriesByName("reader:first-page").length')) > 0, 60000);
    // The book has scripts: the reader offers to run them, in a bar over the page.
    await until('the offer of the book\'s scripts', () => probe('!!document.getElementById("reader-scripts-offer")'));
    await checkReader('reader');

    state.step = 'contents';
    await probe('(document.dispatchEvent(new KeyboardEvent("keydown", { key: "F9", bubbles: true })), 1)');
    await until('the contents panel', () => probe('!!document.activeElement?.closest(".reader-panel")'));
    // The panel starts under the top bar, however tall the bar has grown,
    // and under the offer over the page.
    const place = await probe('[".reader-top", "#reader-scripts-offer", ".reader-panel"].map((s) => document.querySelector(s).getBoundingClientRect()).map((r) => [r.top, r.bottom]).concat([[innerWidth, innerHeight, devicePixelRatio]])');
    state.logs.push(`top bar ${place[0]}, offer ${place[1]}, panel ${place[2]}, viewport ${place[3]}`);
    if (place[2][0] + 0.5 < place[0][1]) throw new Error(`the contents panel (top ${place[2][0]}) covers the top bar (bottom ${place[0][1]})`);
    if (place[2][0] + 0.5 < place[1][1]) throw new Error(`the contents panel (top ${place[2][0]}) lies under the offer of the book's scripts (bottom ${place[1][1]})`);
    if (place[1][0] + 0.5 < place[0][1]) throw new Error(`the offer of the book's scripts (top ${place[1][0]}) covers the top bar (bottom ${place[0][1]})`);
    await checkReader('reader-contents');
    await probe('(document.activeElement.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true })), 1)');
    await until('the contents closed', () => probe('!document.querySelector(".reader-panel")'));

    state.step = 'shortcuts';
    await probe('(document.dispatchEvent(new KeyboardEvent("keydown", { key: "?", ctrlKey: true, shiftKey: true, bubbles: true })), 1)');
    await until('the list of keys', () => probe('!!document.querySelector(".reader-shortcuts[role=dialog]")'));
    // A modal dialog stands over everything else, the offer of the book's scripts included.
    const over = await probe('(() => { const r = document.getElementById("reader-scripts-offer")?.getBoundingClientRect(); if (!r) return "no offer"; const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2); return hit?.closest(".scrim") ? "" : (hit?.id || hit?.className || "nothing"); })()');
    if (over) throw new Error(`the list of keys is covered by ${over}`);
    await checkReader('reader-shortcuts');
    await probe('(document.activeElement.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true })), 1)');
    await until('the list of keys closed', () => probe('!document.querySelector(".reader-shortcuts[role=dialog]")'));

    state.step = 'close';
    await probe('(document.dispatchEvent(new KeyboardEvent("keydown", { key: "w", ctrlKey: true, bubbles: true })), 1)');
    await until('the library in front', async () => !(await bq.invoke('embedded_reader_presented')) && !document.body.inert);
    await settingsTabs('dark');
    await mainPages('dark');

    state.result = serious;
    state.ok = Object.keys(serious).length === 0;
    if (!state.ok) state.error = 'serious or critical findings: ' + JSON.stringify(serious);
  } catch (error) {
    state.error = String((error && error.message) || error);
  }
  state.done = true;
})();
)js";

}  // namespace

// Reads the arguments, joins the axe source, the summary function and the scenario into one
// script, and hands it to run_page_scenario. The book has to suit the scenario: the library step
// waits for its cover picture to load, and the reader step waits for the offer to run its scripts.
// A book without a cover image or without scripts therefore ends the run with a time-out, not with
// a finding.
int main(int argc, char** argv) {
  // Both are filled in two stages: the shared options during the loop, then this driver's own
  // fields after it. A script, prelude or limit set below therefore replaces whatever the loop
  // left in those fields.
  bq::app::shell::RunOptions options;
  bq::app::shell::PageScenario scenario;
  // Empty stands for "not given" in both strings, which is why the check after the loop needs no
  // separate flags.
  std::string axe_file;
  std::string book;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // The shared options get the first look at each argument; only what they do not take is
    // compared with this driver's own two.
    if (bq::app::shell::take_common_option(argc, argv, i, options, scenario)) continue;
    // The bound check means that "--axe" as the last argument, with no value after it, falls
    // through to the unknown-argument message and does not read past the end of argv.
    if (arg == "--axe" && i + 1 < argc) {
      // Stepping `i` here uses up the value, so the loop does not go on to read the file name as
      // an option.
      axe_file = argv[++i];
    } else if (arg == "--book" && i + 1 < argc) {
      // Used in the script as the data-book-uuid to look for, so it must match the attribute in
      // the library's list exactly.
      book = argv[++i];
    } else {
      std::fprintf(stderr, "unknown argument %s\n", arg.c_str());
      // Stops at the first argument that nobody takes, before any page is opened, so a misspelt
      // option cannot turn into a run with defaults.
      return 2;
    }
  }
  // Opening is not checked here: a missing file, or no --axe at all, simply reads as empty text
  // and is caught by the test below. Binary mode passes the source on byte for byte.
  std::ifstream in(axe_file, std::ios::binary);
  // The braces matter: with parentheses, this line could be parsed as the declaration of a
  // function named `axe`.
  const std::string axe{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  // One test covers a missing option, an unreadable file and an empty one. The shared options,
  // such as --data-dir, are not checked here even though the usage text lists them.
  if (axe.empty() || book.empty()) {
    std::fprintf(stderr,
                 "usage: bq-axe-pages-e2e --data-dir D --cache-dir C --config-dir G --shots S "
                 "--axe AXE_MIN_JS --book UUID\n");
    return 2;
  }
  using bq::app::shell::replace_all;
  // The semicolon and line break keep the end of the axe source from running into the first
  // statement of kAxeSummary. That part only defines window.__bqAxeCheck, which looks up the
  // global `axe` when called, so both must be in a page before its first check.
  const std::string prelude = axe + ";\n" + kAxeSummary;
  // The reader is a page of its own, and checkReader calls window.__bqAxeCheck inside it through
  // probe. Without the prelude there, the reader checks would fail even though the main page has
  // the function.
  scenario.reader_prelude = prelude;
  // The prelude is joined on after the replacements, so the axe source is never searched for
  // placeholders. The probe script goes in first and the book second, which means a __BOOK__
  // inside the probe text would be replaced as well. __BOOK__ stands bare in the scenario, and
  // dump() supplies the quotes and escapes: the id abc becomes const book = "abc".
  scenario.script =
      prelude + replace_all(replace_all(kScenario, "__PROBE__", bq::app::shell::kReaderProbeScript),
                            "__BOOK__", nlohmann::json(book).dump());
  // The script's single waits allow 10 s for a picture, 30 s by default, and 60 s for the reader's
  // first page and for the rules in the reader. The limit has to stay above the longest of them,
  // or the run could end before the script reports which wait failed. New pages or longer waits in
  // kScenario use up the same allowance.
  scenario.limit_seconds = 130;
  // The same 50 ms that `until` sleeps between tries. Every check waits for its picture, so a
  // slower pace here would add up over all the pages.
  scenario.poll_ms = 50;
  // Both objects are moved away and must not be used after this call; its result becomes the exit
  // status.
  return bq::app::shell::run_page_scenario(std::move(options), std::move(scenario));
}
