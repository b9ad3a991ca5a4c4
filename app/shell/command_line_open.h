// Books given on the command line, imported by the back end itself with the
// library page's own import command (the same duplicates, book records and
// events), while the reader waits in front: it is told to open the first
// book as soon as the book is in the library, without waiting for the
// library page to load. When there is nothing to open the library comes to
// the front to show why: a refused import (or one waiting for the sync
// choice) is handed to the library page, which asks again and shows the
// answer as it does for any import; a failed one is in its activity list.
#pragma once

#include <functional>
#include <memory>

#include "app/ipc/app_handle.h"
#include "app/ipc/invoke_request.h"

namespace bq::app {
struct ExternalBookImportState;
}

namespace bq::app::shell {

class GtkAppHandle;

// Sent by a reader put in front ahead of its book once it listens for it.
inline constexpr const char* kReaderAheadReady = "brindle-quay:reader-ahead-ready";
// Sent to that reader: {"bookUuid": ...}, the book to open where it was left.
inline constexpr const char* kReaderOpenBook = "brindle-quay:reader-open-book";

using CommandDispatch = std::function<bool(AppHandle&, InvokeRequest)>;

// Starts the import of the paths still pending in `imports`, taking them
// from the library page. Main thread, with the shell attached to `app`.
// Returns what ends it: called on the main thread once the runtime has
// stopped (no reply or publication comes any more) and before `app` goes,
// so that what it left for the main loop does not reach the handle.
[[nodiscard]] std::function<void()> open_command_line_books(
    GtkAppHandle& app, std::shared_ptr<ExternalBookImportState> imports,
    const CommandDispatch& dispatch);

}  // namespace bq::app::shell
