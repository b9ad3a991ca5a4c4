// Runs the real program (set-up, shell, main window, embedded assets, the
// same wiring as main()) and drives a scenario script inside its main page,
// for end-to-end tests and benches. The script runs once the page reports
// ready and keeps its progress in `window.__bqE2E`:
//   { step, done, ok, error, wantShot, shotDone, logs?, result? }
// `wantShot` asks for a screenshot named so (of the reader's web view while
// `shotOfReader` is true); the driver writes it to the shots folder and
// answers with `shotDone`. `logs` lines are printed as
// "[page] ..." and `result`, when set at the end, as "[bench] <json>".
// While `recordFrames` is true the driver records the frames the window
// paints for the main view; a `result` object then also gets
// `window_frames`, their intervals from the window's frame clock (µs).
// `readerProbe` {seq, expr} asks for the value of the expression in the
// reader's page; it comes back as `readerProbeResult` with `readerProbeDone`
// set to seq; with `prelude: true` the scenario's `reader_prelude` is run in
// the reader's page first. `readerInput` {seq, click?, key?} clicks the middle of the
// reader's web view and presses a key there (a GDK key name), for real; it
// is answered by `readerInputOk` and `readerInputDone` = seq.
#pragma once

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "app/shell/run.h"

namespace bq::app::shell {

struct PageScenario {
  std::string script;  // evaluated once in the main page
  // Evaluated in the reader's page before a probe that asks for it.
  std::string reader_prelude;
  std::filesystem::path shots;
  int limit_seconds = 55;
  unsigned poll_ms = 100;
};

// Takes argv[i] when it is one of the options every driver has (--data-dir,
// --cache-dir, --config-dir, --shots DIR), advancing `i` past its value.
bool take_common_option(int argc, char** argv, int& i, RunOptions& options, PageScenario& scenario);

// Defines `probe(expr)` for the scenario that follows it: the value of the
// expression in the reader's page (through `readerProbe`), awaited on the
// scenario's `state` and its `sleep`.
extern const char* const kReaderProbeScript;

// Takes "--book LABEL=UUID" at argv[i], advancing `i`, and appends
// [LABEL, UUID] to `books`; a value without "=" is reported on stderr and
// sets `malformed`.
bool take_book_option(int argc, char** argv, int& i, nlohmann::json& books, bool& malformed);

// Replaces every occurrence of `from` in `text`.
std::string replace_all(std::string text, const std::string& from, const std::string& to);

// Exit status: 0 when the scenario reported ok, 1 otherwise (a screenshot
// "failure.png" is kept for a failed step).
int run_page_scenario(RunOptions options, PageScenario scenario);

}  // namespace bq::app::shell
