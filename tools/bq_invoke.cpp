// bq-invoke: drives the back end headless, with no display.
//
//   bq-invoke [--data-dir DIR] [--wait]                 set up and exit
//   bq-invoke [--data-dir DIR] [--wait] NAME [JSON]     call one command
//   bq-invoke [--data-dir DIR] [--wait] --batch FILE    one "NAME JSON" per line
//                                                       ("-": standard input, run line by line)
//   --pdfium-library FILE                               the PDFium library to use instead of
//                                                       the one the program's lookup finds
//   --cache-dir DIR                                     the application cache directory (the
//                                                       reader resource server's files); the
//                                                       desktop's cache directory by default
//
// The set-up is the program's own (data directory, data.db, schema, the
// PDFium lookup, the clean-up of what writes cut off by a kill left, the
// theme asset session held while it runs, the managed states, the reader
// resource server on the loopback interface), and commands go through the
// program's own dispatcher on this thread, which stands in for the main
// thread. Each reply is printed as one line of JSON: the command's result, or
// for a failed command
// {"error":{"code":CODE,"message":TEXT,...}} with the error's machine code,
// its sentence and its fields; a reply of raw bytes is printed as
// {"bytes":BASE64}. Each event emitted meanwhile is
// printed as one line
// {"event":NAME,"payload":PAYLOAD} ("target":LABEL follows "event" when the
// event was sent to one window). A channel argument is written
// {"channel":NAME}; each message the back end sends it is printed as
// {"channel":NAME,"message":MESSAGE}. Set-up resumes the import and index queues
// that an earlier run left, as the program's start does, and gives a new
// full-text index (or one marked for a rebuild) the program's start-up pass,
// so that the program's next start finds nothing to index. --wait stays until
// all background work is idle. On exit, and on SIGTERM or SIGINT, background
// work ends at its next safe point and every thread is joined before the
// process ends. The exit status is 0 when set-up and every command
// succeeded, 1 when a command failed, 2 for a usage error and 3 when set-up
// failed.
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "app/app_dir.h"
#include "app/commands/book_theme_commands.h"
#include "app/commands/cloud_drive_signin_commands.h"
#include "app/commands/cloud_sync_commands.h"
#include "app/commands/index_commands.h"
#include "app/commands/thought_export_commands.h"
#include "app/covers/cover_services.h"
#include "app/diagnostics/diagnostics_commands.h"
#include "app/external_imports.h"
#include "app/ipc/channel.h"
#include "app/ipc/dispatch.h"
#include "app/ipc/error_reply.h"
#include "app/ipc/headless_app_handle.h"
#include "app/jobs/job_queue.h"
#include "app/online_library/online_library_commands.h"
#include "app/runtime/runtime.h"
#include "app/setup.h"
#include "app/state/app_state.h"
#include "app/state/search_states.h"
#include "core/json/record.h"
#include "core/json/text_format.h"
#include "core/services/diagnostics/diagnostic_bundle.h"
#include "core/utils/base64.h"
#include "formats/pdf/pdfium_library.h"
#include "tools/invoke_drive_signin.h"
#if BQ_HAVE_COVER_FONT
#include "app/covers/embedded_cover_fonts.h"
#endif

namespace {

struct Call {
  std::string name;
  std::string payload;  // JSON text; empty means {}
};

struct Options {
  std::string data_dir;
  std::string cache_dir;
  std::optional<std::filesystem::path> pdfium_library;
  bool wait = false;
  std::vector<Call> calls;
  // "--batch -": standard input runs line by line after `calls`.
  bool batch_stdin = false;
};

void usage() {
  std::fputs(
      "usage: bq-invoke [--data-dir DIR] [--cache-dir DIR] [--pdfium-library FILE] [--wait] "
      "[NAME [JSON] | --batch FILE]\n",
      stderr);
}

// One "NAME JSON" line; false for a blank or comment line.
bool parse_batch_line(const std::string& line, Call& call) {
  size_t start = line.find_first_not_of(" \t\r");
  if (start == std::string::npos || line[start] == '#') return false;
  size_t space = line.find_first_of(" \t", start);
  call.name = line.substr(start, space == std::string::npos ? std::string::npos : space - start);
  if (space != std::string::npos) call.payload = line.substr(space + 1);
  return true;
}

bool read_batch(std::istream& in, std::vector<Call>& calls) {
  std::string line;
  while (std::getline(in, line)) {
    Call call;
    if (parse_batch_line(line, call)) calls.push_back(std::move(call));
  }
  return true;
}

std::optional<Options> parse(int argc, char** argv) {
  Options options;
  std::vector<std::string> positional;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--data-dir" && i + 1 < argc) {
      options.data_dir = argv[++i];
    } else if (arg == "--cache-dir" && i + 1 < argc) {
      options.cache_dir = argv[++i];
    } else if (arg == "--pdfium-library" && i + 1 < argc) {
      options.pdfium_library = argv[++i];
    } else if (arg == "--wait") {
      options.wait = true;
    } else if (arg == "--batch" && i + 1 < argc) {
      std::string file = argv[++i];
      if (file == "-") {
        options.batch_stdin = true;
      } else {
        std::ifstream in(file);
        if (!in) {
          std::fprintf(stderr, "bq-invoke: cannot read batch file %s\n", file.c_str());
          return std::nullopt;
        }
        read_batch(in, options.calls);
      }
    } else if (arg == "-h" || arg == "--help" ||
               (arg.size() > 1 && arg[0] == '-' && arg[1] == '-')) {
      return std::nullopt;
    } else {
      positional.push_back(arg);
    }
  }
  if (positional.size() > 2) return std::nullopt;
  if (!positional.empty()) {
    options.calls.push_back({positional[0], positional.size() > 1 ? positional[1] : ""});
  }
  return options;
}

std::mutex output_mutex;

// Set by SIGTERM and SIGINT: no further call starts and --wait ends.
volatile sig_atomic_t terminate_requested = 0;

void request_termination(int) { terminate_requested = 1; }

// Without SA_RESTART, so that a blocked read of the batch lines returns.
void install_termination_handlers() {
  struct sigaction action {};
  action.sa_handler = request_termination;
  sigemptyset(&action.sa_mask);
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGINT, &action, nullptr);
}

void print_line(const std::string& line) {
  std::lock_guard lock(output_mutex);
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

void print_event(const bq::app::EmittedEvent& event) {
  if (event.event == bq::app::kChannelEvent) {
    std::string line;
    bq::json::append_json_value(line, event.payload);
    return print_line(line);
  }
  std::string line = "{\"event\":";
  bq::json::append_json_string(line, event.event);
  if (!event.target.empty()) {
    line += ",\"target\":";
    bq::json::append_json_string(line, event.target);
  }
  line += ",\"payload\":";
  bq::json::append_json_value(line, event.payload);
  line += '}';
  print_line(line);
}

std::string json_string(const std::string& text) {
  std::string out;
  bq::json::append_json_string(out, text);
  return out;
}

// The printed line of a failed command: its reply body under "error".
std::string error_line(const std::string& body) { return "{\"error\":" + body + "}"; }

// The reply of one command and whether it succeeded. The request is
// dispatched from this thread and the reply, sent from any thread, is
// handed back through the main-thread queue.
std::pair<std::string, bool> invoke(bq::app::HeadlessAppHandle& app, const Call& call) {
  nlohmann::json payload = nlohmann::json::object();
  if (call.payload.find_first_not_of(" \t\r\n") != std::string::npos) {
    auto parsed = bq::json::parse(call.payload);
    if (!parsed) {
      return {error_line(bq::app::error_reply_body(
                  "invalid_args", "invalid JSON payload for command " + call.name + ": " +
                                      parsed.error().display())),
              false};
    }
    payload = std::move(*parsed);
  }
  auto reply = std::make_shared<std::optional<bq::app::InvokeReply>>();
  bq::app::InvokeRequest request;
  request.command = call.name;
  request.payload = std::move(payload);
  request.window_label = "main";
  request.webview_label = "main";
  request.reply = [&app, reply](bq::app::InvokeReply r) {
    app.run_on_main([reply, r = std::move(r)]() mutable { *reply = std::move(r); });
  };
  if (!bq::app::dispatch(app, std::move(request))) {
    return {error_line(bq::app::error_reply_body(bq::app::command_not_found(call.name))), false};
  }
  app.pump_until([&] { return reply->has_value(); });
  if ((*reply)->bytes) {
    return {"{\"bytes\":" + json_string(bq::base64_encode(*(*reply)->bytes)) + "}", true};
  }
  if (!(*reply)->ok) return {error_line((*reply)->json), false};
  return {(*reply)->json, true};
}

// Runs main-thread work until the runtime has nothing queued or running.
void wait_until_idle(bq::app::HeadlessAppHandle& app) {
  auto& runtime = bq::app::runtime::Runtime::shared();
  while (!terminate_requested) {
    const bool idle = runtime.wait_idle_for(std::chrono::milliseconds(10));
    const size_t ran = app.pump_for(std::chrono::milliseconds(0));
    if (idle && ran == 0) return;
  }
}

// The directory named on the command line, or the desktop's default; none
// (with the reason on standard error) when there is no default.
std::optional<std::filesystem::path> given_or_default_dir(
    const std::string& given, bq::Result<std::filesystem::path> (*default_dir)()) {
  if (!given.empty()) return std::filesystem::path(given);
  auto dir = default_dir();
  if (!dir) {
    std::fprintf(stderr, "bq-invoke: %s\n", dir.error().chain().c_str());
    return std::nullopt;
  }
  return *dir;
}

// As the program's start does, the import and index queues that an earlier
// run left are resumed.
void resume_queues(bq::app::HeadlessAppHandle& app) {
  if (auto st = bq::app::commands::resume_book_job_queues(app); !st) {
    std::fprintf(stderr, "bq-invoke: resuming the job queues failed: %s\n",
                 st.error().chain().c_str());
  }
}

}  // namespace

int main(int argc, char** argv) {
  install_termination_handlers();
  auto options = parse(argc, argv);
  if (!options) {
    usage();
    return 2;
  }
  auto data_dir = given_or_default_dir(options->data_dir, bq::app::default_app_data_dir);
  if (!data_dir) return 3;
  std::filesystem::path app_dir = *data_dir;
  // Stored inputs name files below the data directory by absolute path.
  std::error_code absolute_error;
  if (auto absolute = std::filesystem::absolute(app_dir, absolute_error); !absolute_error) {
    app_dir = std::move(absolute);
  }
  // As the program's set-up does: a crash leaves a report in the data
  // directory, and the legacy diagnostics directory goes.
  bq::app::diagnostics::install_crash_report_hook(app_dir / "crash_reports", bq::app::kAppVersion);
  (void)bq::diagnostics::remove_legacy_diagnostics_directory(app_dir / "diagnostics");
  const auto pdfium_candidates = options->pdfium_library
                                     ? std::vector{*options->pdfium_library}
                                     : bq::formats::pdf::pdfium_candidate_paths(std::nullopt);
  // Without a library of its own a run simply has no PDF support; a library
  // named on the command line that cannot be used is reported.
  auto pdfium = bq::formats::pdf::locate_pdfium_library(pdfium_candidates);
  if (!pdfium && options->pdfium_library) {
    std::fprintf(stderr, "bq-invoke: %s\n", pdfium.error().chain().c_str());
    return 3;
  }
  auto cache_dir = given_or_default_dir(options->cache_dir, bq::app::default_app_cache_dir);
  if (!cache_dir) return 3;
  auto setup = bq::app::run_app_setup(app_dir, {}, *cache_dir);
  if (!setup) {
    std::fprintf(stderr, "bq-invoke: %s\n", setup.error().chain().c_str());
    return 3;
  }
  auto state = bq::app::open_app_state(*setup);
  if (!state) {
    std::fprintf(stderr, "bq-invoke: %s\n", state.error().chain().c_str());
    return 3;
  }
  bq::app::HeadlessAppHandle app(app_dir);
  app.manage(*state);
  app.manage(std::make_shared<bq::app::ExternalBookImportState>());
  // No worker runs here: sync-intent jobs are dropped, their rows stay queued.
  app.manage(std::make_shared<bq::app::jobs::JobQueue>());
  bq::app::register_search_states(app);
  bq::app::commands::register_batch_theme_state(app);
  bq::app::commands::register_cloud_sync_states(app);
  auto drive_signin = bq::tools::invoke_drive_signin();
  bq::app::commands::register_drive_signin_states(app, drive_signin.opener,
                                                  std::move(drive_signin.services));
  // Covers as the program draws them (imports, redraws after edits, the
  // thumbnail commands). The start-up cover work is the program's: it would
  // publish after the replies.
#if BQ_HAVE_COVER_FONT
  auto cover_renderer = bq::app::covers::embedded_cover_renderer();
#else
  std::shared_ptr<const bq::covers::CoverRenderer> cover_renderer;
#endif
  bq::app::commands::register_online_library_states(app);
  bq::app::covers::register_cover_states(app, *cache_dir, std::move(cover_renderer));
#if BQ_HAVE_COVER_FONT
  bq::app::commands::register_share_card_fonts(app, bq::app::covers::embedded_cover_font_assets());
#endif
  if (auto started =
          bq::app::start_reader_resources(app, *cache_dir, bq::app::runtime::Runtime::shared());
      !started) {
    std::fprintf(stderr, "bq-invoke: %s\n", started.error().chain().c_str());
    return 3;
  }
  app.set_event_sink(print_event);
  resume_queues(app);

  bool all_ok = true;
  for (const Call& call : options->calls) {
    if (terminate_requested) break;
    auto [reply, ok] = invoke(app, call);
    print_line(reply);
    all_ok = all_ok && ok;
  }
  if (options->batch_stdin) {
    // Line by line, so that a driver can read each reply (a session id)
    // before it writes the next command.
    std::string line;
    while (!terminate_requested && std::getline(std::cin, line)) {
      Call call;
      if (!parse_batch_line(line, call)) continue;
      auto [reply, ok] = invoke(app, call);
      print_line(reply);
      all_ok = all_ok && ok;
    }
  }
  if (options->wait) wait_until_idle(app);
  if (drive_signin.finish) drive_signin.finish();
  // Running work ends at its next safe point (a job not reached stays
  // queued) and every thread is joined while the states it uses still live.
  bq::app::runtime::Runtime::shared().shutdown();
  std::fflush(stdout);
  return all_ok ? 0 : 1;
}
