// Book paths given on the command line, held until the main window's front
// end is ready to receive them.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/utils/poisoned_mutex.h"

namespace bq::app {

// True when the last path component of `arg` is a name with an importable
// book extension ("x/Book.EPUB"; not ".epub", "book.", "..", "x/.." or ".").
bool is_pending_import_argument(const std::string& arg);

// The importable arguments, unchanged and in order (duplicates kept).
std::vector<std::string> select_pending_import_paths(const std::vector<std::string>& args);

// Managed state: the start-up hand-over to the main window's front end. The
// two members have independent locks; nothing holds both.
struct ExternalBookImportState {
  // Emptied when the main window's front end reports ready.
  PoisonedMutex<std::vector<std::string>> pending_paths;
  // A widget URL waiting to be taken by the front end.
  PoisonedMutex<std::optional<std::string>> pending_widget_url;
};

}  // namespace bq::app
