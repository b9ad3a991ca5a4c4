// Redrawing generated covers after a title or author changed: the queue in
// `generated_cover_refreshes`, one pass over it, the flags that keep one
// worker at a time with coalesced requests, and the start-up step that
// queues books that never got a cover.
#pragma once

#include <filesystem>
#include <functional>
#include <mutex>
#include <string_view>

#include "core/db/connection.h"
#include "core/db/rows/books/library_book.h"
#include "core/domain/change_batch.h"
#include "core/services/covers/cover_renderer.h"
#include "core/utils/env.h"
#include "core/utils/error.h"

namespace bq::covers {

// One worker at a time: a request while one runs asks for one more pass.
// While the state is held (a sync run fetching books, an import pass storing
// them) no worker starts and a running one ends before its next book, so
// that drawing never competes with making books readable; what was asked
// for meanwhile starts a worker when the last hold ends.
class GeneratedCoverRefreshState {
 public:
  // True when the caller must start a worker.
  bool request();
  // True when another pass is due; false ends the worker.
  bool take();
  void hold();
  // True when the caller must start a worker: the last hold ended with a
  // pass due and no worker running.
  bool release();
  bool held() const;

 private:
  mutable std::mutex mutex_;
  bool running_ = false;
  bool rerun_ = false;
  int holds_ = 0;
};

Result<bool> generated_cover_refresh_pending(db::Connection& conn, std::string_view book_uuid);

// Whether the re-read book still has a generated cover and the values it
// had when its cover was drawn.
bool refresh_still_current(const db::LibraryBook& snapshot, const db::LibraryBook& book);

// Receives the books of one group of covers put on the disk together, once
// each of their rows points at its new cover and is committed.
using SettledCovers = std::function<void(domain::CoreDomainChangeBatch)>;

// Redraws each queued book (ascending uuid) on a connection of its own to
// app_dir/data.db and returns the books whose rows now point at their new
// covers. Each group of them also goes to `on_settled` as soon as its rows
// are committed, before the pass goes on, so that a library can show those
// covers while the rest are drawn; a pass stopped midway has handed over
// every book it committed. A few covers are drawn at once, each on a
// thread of its own, so `renderer` and `env` serve several threads
// together; the rows are read and written (and `on_settled` called) on the
// pass's thread. A row points at its cover only once the cover's file is
// on the disk (through `env`; a few covers wait for it together). One
// book's failure is written to standard error and the pass goes on; a book
// changed meanwhile stays queued. When `stop_requested` says so (the
// program is ending) the pass starts no more books: those being drawn are
// finished and settled, the rest stay queued.
Result<domain::CoreDomainChangeBatch> run_generated_cover_refresh_pass(
    const std::filesystem::path& app_dir, const CoverRenderer& renderer,
    const std::function<bool()>& stop_requested = {}, Env& env = Env::default_env(),
    const SettledCovers& on_settled = {});

// Books without a cover file and with the source type "none" become
// generated-cover books, and every generated-cover book without a file is
// queued. Returns the number of queued books.
Result<uint64_t> queue_missing_generated_covers(db::Connection& conn);

}  // namespace bq::covers
