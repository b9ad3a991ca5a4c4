// Book paths given on the command line, held until the main window's front
// end is ready to receive them.
#pragma once

#include <atomic>
#include <filesystem>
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

// The paths of a later start of the program, selected like the command
// line's; a relative one is taken from `cwd`, the directory that start ran
// in, since this process runs elsewhere.
std::vector<std::string> select_forwarded_import_paths(const std::vector<std::string>& args,
                                                       const std::filesystem::path& cwd);

// Managed state: the start-up hand-over to the main window's front end. The
// two members have independent locks; nothing holds both.
struct ExternalBookImportState {
  // Emptied when the main window's front end reports ready.
  PoisonedMutex<std::vector<std::string>> pending_paths;
  // A widget URL waiting to be taken by the front end.
  PoisonedMutex<std::optional<std::string>> pending_widget_url;
  // Set, under the lock of `pending_paths`, once the front end has taken
  // them; later paths then go to it directly.
  std::atomic<bool> front_end_ready{false};
};

// Takes the pending paths for the front end that has reported ready.
std::vector<std::string> take_pending_import_paths(ExternalBookImportState& state);

// Paths of a later start: queued behind the pending ones while the front end
// is not ready (the result is then empty), otherwise returned to be sent.
std::vector<std::string> queue_forwarded_import_paths(ExternalBookImportState& state,
                                                      std::vector<std::string> paths);

}  // namespace bq::app
