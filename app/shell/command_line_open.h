// Books given on the command line, imported by the back end itself with the
// library page's own import command (the same duplicates, book records and
// events), while the reader waits in front: it is told to open the first
// book as soon as the book is in the library, without the library page,
// which is not loaded until the library is asked for. When there is nothing
// to open the library comes to the front to show why: a refused import (or
// one waiting for the sync choice) is handed to the library page, which asks
// again and shows the answer as it does for any import; a failed one is in
// its activity list.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/ipc/app_handle.h"
#include "app/ipc/invoke_request.h"

namespace bq::app {
struct ExternalBookImportState;
}

namespace bq::app::shell {

class GtkAppHandle;

// Sent by a reader put in front ahead of its book once it listens for it.
inline constexpr const char* kReaderAheadReady = "brindle-quay:reader-ahead-ready";
// Sent by that reader once the first page of its book has been painted.
inline constexpr const char* kReaderAheadShown = "brindle-quay:reader-ahead-shown";
// {"label": ...}: the page that holds the process's background duties (the
// start-up search maintenance, the tray, the pacing of synchronisation).
// Sent to that reader: naming it while the library page is not loaded, and
// naming the library page once that has taken them over.
inline constexpr const char* kBackgroundHost = "brindle-quay:background-host";
// Sent by the library page as it takes the background duties up.
inline constexpr const char* kBackgroundDutiesTaken = "brindle-quay:background-duties-taken";
// Sent by the reader holding the tray when its import item is chosen.
inline constexpr const char* kTrayImport = "brindle-quay:tray-import";
// Sent to the library page, put in front for the tray's import item.
inline constexpr const char* kLibraryPickBooks = "brindle-quay:library-pick-books";
// Sent to that reader: {"bookUuid": ...}, the book to open where it was left.
inline constexpr const char* kReaderOpenBook = "brindle-quay:reader-open-book";
// Sent to the library page once it is ready: {"name": ..., "code": ...}, the
// file name of the command-line book that could not be imported and the
// failure code of its import, which the page says until it is dismissed.
inline constexpr const char* kCommandLineBookFailed = "brindle-quay:command-line-book-failed";

using CommandDispatch = std::function<bool(AppHandle&, InvokeRequest)>;

struct CommandLineOpening {
  // Ends it: called on the main thread once the runtime has stopped (no
  // reply or publication comes any more) and before the handle goes, so
  // that what it left for the main loop does not reach the handle.
  std::function<void()> end = [] {};
  // Main thread: the paths of a later start while the library page is not
  // loaded are imported the same way, and the first of them opens in the
  // reader. Those that arrive while the library page loads but is not yet
  // ready join the books of the command line, imported without opening one,
  // as when both starts' books reached the library page together. False
  // when neither applies (nothing being opened, or the library page ready):
  // the caller hands them on as before.
  std::function<bool(const std::vector<std::string>&)> join = [](const std::vector<std::string>&) {
    return false;
  };
};

// Starts the import of the paths still pending in `imports`, taking them
// from the library page. Main thread, with the shell attached to `app`.
// The library page, when the shell was told to defer its load, stays
// unloaded while the reader shows the book: it loads when the library is
// asked for (the reader closed, nothing to open, a later start's books).
[[nodiscard]] CommandLineOpening open_command_line_books(
    GtkAppHandle& app, std::shared_ptr<ExternalBookImportState> imports,
    const CommandDispatch& dispatch);

}  // namespace bq::app::shell
