#include "app/shell/command_line_open.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/external_imports.h"
#include "app/shell/app_scheme.h"
#include "app/shell/gtk_app_handle.h"
#include "app/shell/main_window_bootstrap.h"
#include "app/shell/reader_presentation.h"
#include "app/state/app_state.h"
#include "core/utils/error_codes.h"
#include "core/utils/log.h"
#include "core/utils/path_parts.h"

namespace bq::app::shell {

namespace {

constexpr const char* kImportCommand = "import_and_process_books";

// One import of books to open: the command line's, or a later start's
// while the library page is not loaded.
struct Round {
  std::vector<std::string> paths;
  std::shared_ptr<CommandLineBookWait> wait;
};

struct Opening {
  // Null once ended (main thread).
  GtkAppHandle* app = nullptr;
  std::shared_ptr<ExternalBookImportState> imports;
  CommandDispatch dispatch;
  // Main thread only: the latest import, the book to open, and whether the
  // reader listens.
  std::shared_ptr<Round> round;
  std::optional<std::string> book;
  bool reader_ready = false;
  // The library page has shown its first frame, and whether it is to pick
  // books for the tray's import item once it has.
  bool library_ready = false;
  bool pick_books = false;
  // Ctrl+, in the reader before the library page was ready to show the
  // settings: it is told once it is.
  bool open_settings = false;
  // The failure of the book to open, said by the library page once it is
  // ready.
  std::optional<nlohmann::json> failure;
};

void show_library(Opening&, WebShell& shell) {
  // Showing the library view loads its page if it has not been yet.
  if (!embedded_reader_presented(shell)) {
    shell.load_deferred_page("main");
    return;
  }
  if (auto st = present_embedded_reader(shell, false); !st)
    log::error("[Brindlequay][Shell] library not put in front: {}", st.error().display());
  else
    log::info("[Brindlequay][Shell] library put in front: no command-line book to open");
}

// The paths go to the library page as they did before the back end took
// them: it imports them and shows what became of it.
void hand_to_library_page(Opening& o, WebShell& shell, const std::vector<std::string>& paths) {
  std::vector<std::string> now = queue_forwarded_import_paths(*o.imports, paths);
  if (!now.empty()) hand_paths_to_library_page(shell, now);
  show_library(o, shell);
}

void tell_reader(Opening& o, WebShell& shell) {
  if (!o.book) return;
  if (!has_embedded_reader(shell)) {
    // The reader went meanwhile: the library page opens the book, which
    // it finds imported.
    o.book.reset();
    return hand_to_library_page(o, shell, o.round->paths);
  }
  if (!o.reader_ready) return;  // told when it reports ready
  log::info("[Brindlequay][Shell] command-line book {} sent to the reader", *o.book);
  shell.emit_to("reader", kReaderOpenBook, {{"bookUuid", *o.book}});
  if (!embedded_reader_presented(shell)) {
    if (auto st = present_embedded_reader(shell, true); !st)
      log::error("[Brindlequay][Shell] reader not put in front: {}", st.error().display());
  }
}

void on_main(const std::shared_ptr<Opening>& o, std::function<void(Opening&, WebShell&)> step) {
  o->app->run_on_main([o, step = std::move(step)] {
    if (!o->app) return;
    if (WebShell* shell = o->app->shell()) step(*o, *shell);
  });
}

// The tray's import item, chosen in the reader while it holds the tray:
// the library comes to the front (its page loads if it has not) and picks
// the books once it is ready.
void import_from_tray(Opening& o, WebShell& shell) {
  if (embedded_reader_presented(shell)) {
    if (auto st = present_embedded_reader(shell, false); !st)
      log::error("[Brindlequay][Shell] library not put in front: {}", st.error().display());
  } else {
    shell.load_deferred_page("main");
  }
  log::info("[Brindlequay][Shell] the tray's import goes to the library page");
  if (o.library_ready) return shell.emit_to("main", kLibraryPickBooks, nullptr);
  o.pick_books = true;
}

// The command-line book could not be imported: the library comes to the
// front and says so, naming the file, once its page is ready.
void say_failed(Opening& o, WebShell& shell, const std::string& path, const std::string& code) {
  const std::string name(path_final_name(path).value_or(path));
  log::info("[Brindlequay][Shell] command-line book {} not imported: {}", path, code);
  o.failure = nlohmann::json{{"name", name}, {"code", code}};
  if (o.library_ready) shell.emit_to("main", kCommandLineBookFailed, *std::exchange(o.failure, {}));
  show_library(o, shell);
}

// The first book uuid of the import command's reply, none when it names none.
std::optional<std::string> first_book(const InvokeReply& reply) {
  const nlohmann::json value = nlohmann::json::parse(reply.json, nullptr, false);
  if (!value.is_array() || value.empty() || !value.front().is_object()) return std::nullopt;
  auto uuid = value.front().find("book_uuid");
  if (uuid == value.front().end() || !uuid->is_string() || uuid->get<std::string>().empty())
    return std::nullopt;
  return uuid->get<std::string>();
}

// On the command's thread.
void on_import_reply(const std::shared_ptr<Opening>& o, const std::shared_ptr<Round>& round,
                     InvokeReply reply) {
  auto to_library_page = [round](Opening& o, WebShell& shell) {
    hand_to_library_page(o, shell, round->paths);
  };
  if (!reply.ok) {
    log::info("[Brindlequay][Shell] command-line import refused: {}", reply.json);
    round->wait->cancel();
    return on_main(o, to_library_page);
  }
  const std::optional<std::string> book = first_book(reply);
  if (!book) {
    round->wait->cancel();
    return on_main(o, show_library);
  }
  // The second connection: the import may still be writing on the main one.
  auto state = o->app->try_state<AppState>();
  auto conn = state
                  ? lock_connection(state->read_db)
                  : Result<ConnectionLock::Guard>(fail(Error(
                        error_code::kStateNotManaged, "the application state is not registered")));
  if (!conn) {
    log::error("[Brindlequay][Shell] command-line book {} not followed: {}", *book,
               conn.error().display());
    round->wait->cancel();
    return on_main(o, to_library_page);
  }
  round->wait->await(**conn, *book);
}

// Main thread: imports `paths` with the library page's import command and
// opens the first book in the reader once it is in the library. A book of
// an earlier round still on its way is no longer opened.
void start_round(const std::shared_ptr<Opening>& o, std::vector<std::string> paths) {
  if (o->round) o->round->wait->cancel();
  auto round = std::make_shared<Round>();
  round->paths = std::move(paths);
  o->round = round;
  o->book.reset();
  // Weak: the wait is held by its round and by the queue's watch.
  std::weak_ptr<Opening> weak = o;
  std::weak_ptr<Round> weak_round = round;
  round->wait = std::make_shared<CommandLineBookWait>(
      [weak, weak_round](const std::string& book, bool imported, const std::string& code) {
        auto opening = weak.lock();
        if (!opening) return;
        on_main(opening, [weak_round, book, imported, code](Opening& opening, WebShell& s) {
          auto round = weak_round.lock();
          if (!round || opening.round != round) return;
          if (!imported) return say_failed(opening, s, round->paths.front(), code);
          opening.book = book;
          tell_reader(opening, s);
        });
      });
  auto watch = o->app->try_state<ImportPublicationWatch>();
  if (!watch) {
    watch = std::make_shared<ImportPublicationWatch>();
    o->app->manage(watch);
  }
  watch->add([wait = round->wait](db::Connection& conn, const std::vector<std::string>& completed) {
    return wait->on_publication(conn, completed);
  });

  InvokeRequest request;
  request.command = kImportCommand;
  request.payload = {{"filePaths", round->paths}};
  request.window_label = "main";
  request.webview_label = "main";
  request.reply = [o, round](InvokeReply reply) { on_import_reply(o, round, std::move(reply)); };
  if (!o->dispatch(*o->app, std::move(request))) {
    log::error("[Brindlequay][Shell] command {} is missing", kImportCommand);
    round->wait->cancel();
    if (WebShell* shell = o->app->shell()) hand_to_library_page(*o, *shell, round->paths);
  }
}

}  // namespace

CommandLineOpening open_command_line_books(GtkAppHandle& app,
                                           std::shared_ptr<ExternalBookImportState> imports,
                                           const CommandDispatch& dispatch) {
  WebShell* shell = app.shell();
  if (!shell || !dispatch || !has_embedded_reader(*shell)) return {};
  auto o = std::make_shared<Opening>();
  o->app = &app;
  o->imports = std::move(imports);
  o->dispatch = dispatch;
  std::vector<std::string> paths = take_command_line_import_paths(*o->imports);
  if (paths.empty()) return {};
  shell->listen_any(kReaderAheadReady, [o](const nlohmann::json&) {
    if (!o->app) return;
    if (WebShell* s = o->app->shell()) {
      o->reader_ready = true;
      // The library page, which holds the background duties, is not
      // loaded: the reader holds them until it is (each load of the
      // reader's page is told again).
      if (s->page_load_deferred("main")) {
        log::info("[Brindlequay][Shell] the reader holds the background duties");
        s->emit_to("reader", kBackgroundHost, {{"label", "reader"}});
      }
      tell_reader(*o, *s);
    }
  });
  // The library page takes the duties up: the reader lets them go.
  shell->listen_any(kBackgroundDutiesTaken, [o](const nlohmann::json&) {
    if (!o->app) return;
    WebShell* s = o->app->shell();
    if (s && s->webview("reader")) s->emit_to("reader", kBackgroundHost, {{"label", "main"}});
  });
  shell->listen_any(kTrayImport, [o](const nlohmann::json&) {
    if (!o->app) return;
    if (WebShell* s = o->app->shell()) import_from_tray(*o, *s);
  });
  // Ctrl+, in the reader: the library page shows the settings, so it loads
  // now if it has not, and is asked once it is ready (a page that is ready
  // heard the reader itself).
  shell->listen_any(kReaderOpenSettings, [o](const nlohmann::json&) {
    if (!o->app || o->library_ready) return;
    WebShell* s = o->app->shell();
    if (!s) return;
    log::info("[Brindlequay][Shell] the reader's settings wait for the library page");
    s->load_deferred_page("main");
    o->open_settings = true;
  });
  shell->listen_any(kWindowBootstrapReady, [o](const nlohmann::json& payload) {
    if (!o->app || !payload.is_object()) return;
    auto label = payload.find("label");
    if (label == payload.end() || !label->is_string() || *label != "main") return;
    o->library_ready = true;
    WebShell* s = o->app->shell();
    if (!s) return;
    if (o->failure) s->emit_to("main", kCommandLineBookFailed, *std::exchange(o->failure, {}));
    if (std::exchange(o->pick_books, false)) s->emit_to("main", kLibraryPickBooks, nullptr);
    if (std::exchange(o->open_settings, false)) s->emit_to("main", kReaderOpenSettings, nullptr);
  });
  start_round(o, std::move(paths));

  std::weak_ptr<Opening> weak = o;
  CommandLineOpening opening;
  opening.end = [o] {
    if (o->round) o->round->wait->cancel();
    o->app = nullptr;
  };
  opening.join = [weak](const std::vector<std::string>& paths) {
    auto o = weak.lock();
    if (!o || !o->app || paths.empty() || o->imports->front_end_ready.load()) return false;
    // The library page not loaded: the later start's books open in the
    // reader as the command line's did, without loading the library, once
    // the book asked for first is in the reader: imported, and sent to a
    // reader that listens. Until then they join its import below, so the
    // first request is the one opened (a round started before the reader
    // listened would take the first book's place unseen).
    if (WebShell* shell = o->app->shell(); shell && o->book && o->reader_ready &&
                                           shell->page_load_deferred("main") &&
                                           has_embedded_reader(*shell)) {
      log::info("[Brindlequay][Shell] later start's {} book path(s) open in the reader",
                paths.size());
      start_round(o, paths);
      if (auto st = shell->focus_window("main"); !st)
        log::error("Failed to focus main window for a later start: {}", st.error().display());
      return true;
    }
    InvokeRequest join;
    join.command = kImportCommand;
    join.payload = {{"filePaths", paths}};
    join.window_label = "main";
    join.webview_label = "main";
    // Refused: the library page is handed them once it is ready, and shows
    // why as it does for any import.
    join.reply = [weak, paths](InvokeReply reply) {
      if (reply.ok) return;
      log::info("[Brindlequay][Shell] later start's import refused: {}", reply.json);
      if (auto o = weak.lock())
        on_main(o, [paths](Opening& o, WebShell& shell) {
          std::vector<std::string> now = queue_forwarded_import_paths(*o.imports, paths);
          if (!now.empty()) hand_paths_to_library_page(shell, now);
        });
    };
    log::info("[Brindlequay][Shell] later start's {} book path(s) join the command line's",
              paths.size());
    return o->dispatch(*o->app, std::move(join));
  };
  return opening;
}

}  // namespace bq::app::shell
