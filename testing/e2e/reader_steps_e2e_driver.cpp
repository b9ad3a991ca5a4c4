// Drives the reader in the real program and the real web engine through a
// list of steps, as the main page and a person at the keyboard would: open
// a book (where it was left, or at a place), press keys in the reader, and
// record the position the reader saved. Prints the recorded positions as
// one JSON line starting "[bench] " ({"name": {"cfi", "percentage",
// "missing", "shown"}}, "missing" the parts of the book the reader could not
// show, "shown" {percent, chapter, failure} what the reader's page shows),
// for the calling test to check.
//
//   bq-reader-steps-e2e --data-dir D --cache-dir C --config-dir G --shots S
//                       --book LABEL=UUID [--book ...] --steps JSON
//
// Steps, in order:
//   {"open": LABEL, "at": TARGET?}   opens the book, waits for its first page
//   {"key": KEY, "ctrl": BOOL?,      a key press in the reader; a key that
//    "shot": NAME?}                  turns the page waits for the new page,
//                                    and with "shot" a screenshot of the
//                                    reader's web view is taken at once
//   {"record": NAME}                 waits for the reader to have saved the
//                                    place of the page it shows, its chapter
//                                    laid out, and keeps it, with the parts
//                                    found missing, under NAME
//   {"shot": NAME, "reader": BOOL?}  a screenshot of the main page, or of the
//                                    reader's web view alone
#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>

#include "testing/e2e/page_scenario.h"

namespace {

constexpr const char* kScenario = R"js(
  const state = (window.__bqE2E = { step: 'start', done: false, ok: false, error: null, wantShot: null, shotDone: null, logs: [], result: null });
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
  const books = Object.fromEntries(__BOOKS__);
  const steps = __STEPS__;
  const bq = window.__BQ__;
  const markCount = async (name) => (await probe(`performance.getEntriesByName(${JSON.stringify(name)}).length`)) || 0;
  const waitMark = async (name, count, what) => {
    for (const end = Date.now() + 60000; (await markCount(name)) <= count; await sleep(20)) {
      if (Date.now() > end) throw new Error('timed out waiting for ' + what);
    }
  };
  const shot = async (name, reader) => {
    state.shotOfReader = !!reader;
    state.wantShot = name;
    for (const end = Date.now() + 10000; state.shotDone !== name; await sleep(50)) {
      if (Date.now() > end) throw new Error('no screenshot ' + name);
    }
  };
  const kTurnKeys = ['ArrowLeft', 'ArrowRight', 'PageUp', 'PageDown', ' '];
  (async () => {
    try {
      for (const end = Date.now() + 20000; document.documentElement.dataset.mainShellReady !== 'true'; await sleep(50)) {
        if (Date.now() > end) throw new Error('the main page never became ready');
      }
      const result = {};
      let current = null;
      for (const [i, step] of steps.entries()) {
        state.step = `${i}: ${JSON.stringify(step)}`;
        state.logs.push(state.step);
        if (step.open) {
          current = books[step.open];
          const count = await markCount('reader:first-page');
          const request = { bookUuid: current, requestedAt: Date.now() };
          if (step.at !== undefined) request.at = { target: step.at };
          localStorage.setItem('brindle-quay.reader-open-request', JSON.stringify(request));
          // The main page may be making the reader meanwhile.
          if (!(await bq.invoke('embedded_reader_exists'))) await bq.invoke('create_embedded_reader', { allowJavaScript: false }).catch(async (error) => {
            if (!(await bq.invoke('embedded_reader_exists'))) throw error;
          });
          await bq.invoke('present_embedded_reader', { reader: true });
          const started = Date.now();
          await waitMark('reader:first-page', count, 'the first page of ' + step.open);
          state.logs.push(`${step.open} opened in ${Date.now() - started} ms`);
          await sleep(500);
        } else if (step.key) {
          const turns = kTurnKeys.includes(step.key) && !step.ctrl;
          const count = await markCount('reader:turned');
          const init = JSON.stringify({ key: step.key, ctrlKey: !!step.ctrl, bubbles: true });
          await probe(`(document.dispatchEvent(new KeyboardEvent('keydown', ${init})), 1)`);
          if (turns) await waitMark('reader:turned', count, 'a page turn');
          if (step.shot) await shot(step.shot, true);
          await sleep(turns ? 300 : 1000);
        } else if (step.record) {
          // The reader saves the position a moment after the last turn, and
          // the page of a long chapter laid out only around it can move once
          // the rest is laid out: the saved place is read once the reader
          // marks the place of the page it shows saved for good.
          const since = Date.now();
          for (const end = since + 90000; (await probe('document.documentElement.dataset.placeSaved')) !== 'true'; await sleep(50)) {
            if (Date.now() > end) throw new Error('the reader never saved the place of the page it shows');
          }
          state.logs.push(`${step.record}: the place saved after ${Date.now() - since} ms`);
          const detail = await bq.invoke('get_book_detail', { bookUuid: current });
          const stats = (detail && detail.book && detail.book.stats) || {};
          // The parts the reader could not show (the book's open problems).
          let missing = [];
          try {
            missing = JSON.parse(localStorage.getItem('brindle-quay.book-open-problems') || '{}')[current]?.missing ?? [];
          } catch {}
          // What the reader shows: the percentage and chapter in its bottom
          // bar, and the failure it tells over the page, if any.
          const shown = await probe(`({
            percent: document.querySelector('.reader-percent')?.textContent ?? null,
            chapter: document.querySelector('.reader-chapter')?.textContent ?? null,
            failure: document.querySelector('.reader-status[role=alert]')?.textContent ?? null,
          })`);
          result[step.record] = { cfi: stats.last_cfi ?? null, percentage: stats.last_percentage ?? null, missing, shown };
          state.logs.push(`${step.record}: ${JSON.stringify(result[step.record])}`);
        } else if (step.shot) await shot(step.shot, step.reader);
        else throw new Error('unknown step ' + JSON.stringify(step));
      }
      await bq.invoke('present_embedded_reader', { reader: false });
      state.result = result;
      state.ok = true;
    } catch (error) {
      state.error = String((error && error.message) || error);
    }
    state.done = true;
  })();
)js";

}  // namespace

int main(int argc, char** argv) {
  bq::app::shell::RunOptions options;
  bq::app::shell::PageScenario scenario;
  nlohmann::json books = nlohmann::json::array();
  nlohmann::json steps;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (bq::app::shell::take_common_option(argc, argv, i, options, scenario)) continue;
    bool malformed = false;
    if (bq::app::shell::take_book_option(argc, argv, i, books, malformed)) {
      if (malformed) return 2;
    } else if (arg == "--steps" && i + 1 < argc) {
      steps = nlohmann::json::parse(argv[++i], nullptr, false);
    } else {
      std::fprintf(stderr, "unknown argument %s\n", arg.c_str());
      return 2;
    }
  }
  if (books.empty() || !steps.is_array()) {
    std::fprintf(stderr,
                 "usage: bq-reader-steps-e2e --data-dir D --cache-dir C --config-dir G --shots S "
                 "--book LABEL=UUID... --steps JSON\n");
    return 2;
  }
  using bq::app::shell::replace_all;
  scenario.script =
      bq::app::shell::kReaderProbeScript +
      replace_all(replace_all(kScenario, "__BOOKS__", books.dump()), "__STEPS__", steps.dump());
  scenario.limit_seconds = 300;
  scenario.poll_ms = 20;
  return bq::app::shell::run_page_scenario(std::move(options), std::move(scenario));
}
