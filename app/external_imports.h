// Book paths given on the command line, held until the main window's front
// end is ready to receive them.
#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/utils/error.h"
#include "core/utils/poisoned_mutex.h"

namespace bq::db {
class Connection;
}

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

// Takes the command line's paths for the back end, which imports them
// itself: the front end, once ready, finds none. Paths given back (their
// import was refused) go through queue_forwarded_import_paths.
std::vector<std::string> take_command_line_import_paths(ExternalBookImportState& state);

// Paths of a later start: queued behind the pending ones while the front end
// is not ready (the result is then empty), otherwise returned to be sent.
std::vector<std::string> queue_forwarded_import_paths(ExternalBookImportState& state,
                                                      std::vector<std::string> paths);

// Managed state: what must learn at once of each publication of the import
// queue, before the pause the windows' events keep. An observer is called
// with the connection the publication was read on and the books it
// completed, one call at a time; it returns true once it has what it waited
// for, and is dropped.
class ImportPublicationWatch {
 public:
  using Observer =
      std::function<bool(db::Connection& conn, const std::vector<std::string>& completed)>;
  void add(Observer observer);
  void publish(db::Connection& conn, const std::vector<std::string>& completed);

 private:
  std::mutex mutex_;
  std::vector<Observer> observers_;
};

// The wait for the first book of the command line: started before its
// import is asked for, since the import may complete before its reply names
// the book; settled once, with whether the book is there to open, and when
// its import failed the failure code of its job ("generic" when it has none).
class CommandLineBookWait {
 public:
  using Settle = std::function<void(const std::string& book_uuid, bool imported,
                                    const std::string& failure_code)>;
  explicit CommandLineBookWait(Settle settle) : settle_(std::move(settle)) {}

  // A publication of the queue; true once settled.
  bool on_publication(db::Connection& conn, const std::vector<std::string>& completed);
  // The import's reply named the book: settles at once when `conn` shows it
  // imported or failed, else when a publication does.
  void await(db::Connection& conn, const std::string& book_uuid);
  // Nothing to wait for (the import was refused): the observer goes.
  void cancel();

 private:
  // With the mutex held: settles when the book's state is final, keeping
  // the failure code of a failed import.
  std::optional<bool> final_state(db::Connection& conn);

  std::mutex mutex_;
  Settle settle_;
  std::set<std::string> completed_;
  std::optional<std::string> book_;
  std::string failure_code_;
  bool settled_ = false;
};

}  // namespace bq::app
