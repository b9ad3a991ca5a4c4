#include "core/services/covers/generated_cover_refresh.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <utility>

#include "core/db/rows/books/book_rows.h"
#include "core/db/unsynced_commits.h"
#include "core/library/books/book_files.h"
#include "core/services/covers/default_cover.h"
#include "core/utils/log.h"
#include "core/utils/text.h"
#include "core/utils/usable_cores.h"
#include "core/utils/work_lanes.h"
#include "formats/book_extractor/dispatch/book_metadata_reader.h"
#include "formats/book_extractor/metadata_completion.h"

namespace bq::covers {

namespace fs = std::filesystem;
namespace bx = formats::book_extractor;

namespace {

Status delete_queue_row(db::Connection& conn, std::string_view uuid) {
  auto stmt = BQ_TRY(conn.prepare("DELETE FROM generated_cover_refreshes WHERE book_uuid = ?1"));
  stmt.bind(1, uuid);
  return stmt.run();
}

// The text after the last "." of the file name; none without one or with
// only a leading one.
std::optional<std::string> path_extension(std::string_view path) {
  const size_t slash = path.find_last_of("/\\");
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  return std::string(name.substr(dot + 1));
}

// The language the book's file declares, which sets the title's breaks and
// shaping as when the cover was first drawn at import; none when the file
// cannot be read.
std::optional<std::string> book_language(const fs::path& app_dir, const std::string& stored) {
  const fs::path source = library::books::resolve_library_file_path(app_dir, stored);
  const auto extension = bx::lowercase_extension(source, std::nullopt);
  if (!extension) return std::nullopt;
  auto metadata = bx::read_metadata_for_extension(*extension, source, std::nullopt);
  if (!metadata) return std::nullopt;
  return bx::complete_metadata_defaults(std::move(*metadata), std::nullopt, source).language;
}

// A cover drawn and its file written, which the book's row does not point
// at yet.
struct DrawnCover {
  std::string uuid;
  db::LibraryBook snapshot;
  library::books::StoredCover stored;
};

// How many drawn covers wait for the disk together. Their files and folders
// are synced one after the other, which the file system takes in one
// journal commit or a few, where a sync after each cover waited for one of
// its own.
constexpr size_t kCoversPerSync = 8;

// How many covers are drawn at once, at most.
constexpr size_t kCoverDrawLanes = 4;

// The book as it is when its cover is drawn; none when it left the queue
// (gone, or its cover no longer generated).
Result<std::optional<db::LibraryBook>> queued_book(db::Connection& conn, const std::string& uuid) {
  auto book = BQ_TRY(db::get_book(conn, uuid));
  if (!book || book->cover_source_type != "generated") {
    BQ_CHECK(delete_queue_row(conn, uuid));
    return std::optional<db::LibraryBook>();
  }
  return book;
}

// Draws the book's cover and writes its file. Touches no database, so that
// several books are drawn at once beside the pass's own connection.
Result<DrawnCover> draw_book(const fs::path& app_dir, db::LibraryBook snapshot,
                             const CoverRenderer& renderer, Env& env) {
  DrawnCover drawn{snapshot.uuid, std::move(snapshot), {}};
  const db::LibraryBook& book = drawn.snapshot;
  DefaultCoverSubject subject{drawn.uuid, book.title, book.author, path_extension(book.path)};
  subject.language = book_language(app_dir, book.path);
  subject.title_direction = book.title_direction;
  subject.author_direction = book.author_direction;
  auto rendered = BQ_TRY(renderer.render_generated_cover_bytes(default_cover_layout(subject)));
  if (!rendered) return fail("default cover rendering unavailable");
  const std::string mime = is_blank(rendered->mime) ? "image/png" : rendered->mime;
  drawn.stored = BQ_TRY(
      library::books::store_book_cover_file(app_dir, drawn.uuid, rendered->bytes, mime, env));
  // Written out while the next covers are drawn, the file is all but on
  // the disk when its group is synced.
  env.start_writing_out(app_dir / drawn.stored.relative_path);
  return drawn;
}

// True when the book's row now points at its drawn cover.
Result<bool> point_book_at(db::Connection& conn, const DrawnCover& drawn) {
  auto tx = BQ_TRY(db::Transaction::begin(conn, db::TransactionKind::kImmediate));
  const auto again = BQ_TRY(db::get_book(conn, drawn.uuid));
  if (!again || !BQ_TRY(generated_cover_refresh_pending(conn, drawn.uuid)) ||
      !refresh_still_current(drawn.snapshot, *again)) {
    BQ_CHECK(tx.rollback());
    return false;
  }
  auto update = BQ_TRY(conn.prepare(
      "UPDATE books SET cover_path = ?1, cover_sha256 = ?2, cover_mime = ?3 WHERE uuid = ?4"));
  update.bind_all(drawn.stored.relative_path, drawn.stored.sha256, drawn.stored.mime_type,
                  drawn.uuid);
  BQ_CHECK(update.run());
  BQ_CHECK(delete_queue_row(conn, drawn.uuid));
  BQ_CHECK(tx.commit());
  return true;
}

void log_book_failure(std::string_view uuid, const Error& error) {
  log::write_verbatim(
      fmt::format("Generated cover refresh failed for {}: {}", uuid, error.chain()));
}

// Puts the drawn covers on the disk, then points their rows at them: a row
// that a power cut keeps never names a cover file that it lost or left
// empty. Each file first, then its folder (where its name was made), then
// the covers folder and the data folder (where the book's folder and the
// covers folder may have been made). A cover whose file could not be synced
// stays queued, its failure logged. The books whose rows now point at their
// covers go to `on_settled` together, once the last of their rows is
// committed, and are added to `batch`.
void settle_drawn(db::Connection& conn, std::vector<DrawnCover>& drawn, const fs::path& app_dir,
                  Env& env, const SettledCovers& on_settled, domain::CoreDomainChangeBatch& batch) {
  if (drawn.empty()) return;
  domain::CoreDomainChangeBatch group = domain::new_change_batch();
  std::vector<Status> durable;
  durable.reserve(drawn.size());
  for (const DrawnCover& cover : drawn) {
    const fs::path file = app_dir / cover.stored.relative_path;
    Status synced = env.sync_to_disk(file);
    if (synced) synced = env.sync_to_disk(file.parent_path());
    durable.push_back(std::move(synced));
  }
  Status folders = env.sync_to_disk(app_dir / "covers");
  if (folders) folders = env.sync_to_disk(app_dir);
  for (size_t i = 0; i < drawn.size(); ++i) {
    const Status& synced = !durable[i] ? durable[i] : folders;
    if (!synced) {
      log_book_failure(drawn[i].uuid, synced.error());
      continue;
    }
    auto pointed = point_book_at(conn, drawn[i]);
    if (!pointed) {
      log_book_failure(drawn[i].uuid, pointed.error());
    } else if (*pointed) {
      group.library_book_uuids.push_back(drawn[i].uuid);
    }
  }
  drawn.clear();
  if (group.library_book_uuids.empty()) return;
  batch.library_book_uuids.insert(batch.library_book_uuids.end(), group.library_book_uuids.begin(),
                                  group.library_book_uuids.end());
  if (on_settled) {
    domain::normalize_change_batch(group);
    on_settled(std::move(group));
  }
}

}  // namespace

bool GeneratedCoverRefreshState::request() {
  std::lock_guard lock(mutex_);
  rerun_ = true;
  if (running_ || holds_ > 0) return false;
  running_ = true;
  return true;
}

bool GeneratedCoverRefreshState::take() {
  std::lock_guard lock(mutex_);
  if (holds_ > 0) {
    // The pass may have ended early for the hold, its books still queued:
    // one more pass is due once the hold ends.
    rerun_ = true;
    running_ = false;
    return false;
  }
  if (rerun_) {
    rerun_ = false;
    return true;
  }
  running_ = false;
  return false;
}

void GeneratedCoverRefreshState::hold() {
  std::lock_guard lock(mutex_);
  ++holds_;
}

bool GeneratedCoverRefreshState::release() {
  std::lock_guard lock(mutex_);
  if (holds_ > 0) --holds_;
  if (holds_ > 0 || running_ || !rerun_) return false;
  running_ = true;
  return true;
}

bool GeneratedCoverRefreshState::held() const {
  std::lock_guard lock(mutex_);
  return holds_ > 0;
}

Result<bool> generated_cover_refresh_pending(db::Connection& conn, std::string_view book_uuid) {
  auto found = BQ_TRY(db::query_optional<int64_t>(
      conn, "SELECT EXISTS(SELECT 1 FROM generated_cover_refreshes WHERE book_uuid = ?1)",
      &db::Statement::integer, book_uuid));
  return found.value_or(0) != 0;
}

bool refresh_still_current(const db::LibraryBook& snapshot, const db::LibraryBook& book) {
  return book.cover_source_type == "generated" && book.title == snapshot.title &&
         book.author == snapshot.author && book.path == snapshot.path &&
         book.cover_path == snapshot.cover_path && book.cover_sha256 == snapshot.cover_sha256;
}

Result<domain::CoreDomainChangeBatch> run_generated_cover_refresh_pass(
    const fs::path& app_dir, const CoverRenderer& renderer,
    const std::function<bool()>& stop_requested, Env& env, const SettledCovers& on_settled) {
  auto conn = BQ_TRY(db::Connection::open(app_dir / "data.db"));
  BQ_CHECK(conn.set_busy_timeout_ms(5000));
  conn.set_default_transaction_kind(db::TransactionKind::kImmediate);
  std::vector<std::string> queued;
  {
    auto select =
        BQ_TRY(conn.prepare("SELECT book_uuid FROM generated_cover_refreshes ORDER BY book_uuid"));
    while (BQ_TRY(select.step())) queued.push_back(BQ_TRY(select.text(0)));
  }
  domain::CoreDomainChangeBatch batch = domain::new_change_batch();
  // A book's commit does not wait for the disk: a commit that a power cut
  // loses leaves the book queued, and it is drawn again (to the same file
  // name) by the next pass. Its cover file is on the disk before it.
  const db::UnsyncedCommits unsynced(conn);
  std::vector<DrawnCover> drawn;
  // Covers are drawn on lanes of their own, a few at once: drawing is all
  // processor work, and on a machine whose cores are busy one thread got a
  // fraction of one core while the library's tiles waited. Their rows are
  // read and written here, on the pass's connection.
  WorkLanes<std::pair<std::string, Result<DrawnCover>>> lanes(
      std::min(kCoverDrawLanes, usable_cores()), "bq-covers");
  size_t next = 0;
  bool stopped = false;
  for (;;) {
    while (!stopped && next < queued.size() && lanes.in_flight() < lanes.lanes()) {
      if (stop_requested && stop_requested()) {
        stopped = true;
        break;
      }
      const std::string& uuid = queued[next++];
      auto book = queued_book(conn, uuid);
      if (!book) {
        log_book_failure(uuid, book.error());
      } else if (*book) {
        lanes.start([&app_dir, &renderer, &env, uuid, snapshot = std::move(**book)]() mutable {
          return std::pair(uuid, draw_book(app_dir, std::move(snapshot), renderer, env));
        });
      }
    }
    if (lanes.in_flight() == 0) break;
    auto [uuid, cover] = lanes.next_done();
    if (!cover) {
      log_book_failure(uuid, cover.error());
    } else {
      drawn.push_back(std::move(*cover));
    }
    if (drawn.size() >= kCoversPerSync) settle_drawn(conn, drawn, app_dir, env, on_settled, batch);
  }
  settle_drawn(conn, drawn, app_dir, env, on_settled, batch);
  domain::normalize_change_batch(batch);
  return batch;
}

Result<uint64_t> queue_missing_generated_covers(db::Connection& conn) {
  auto tx = BQ_TRY(db::Transaction::begin(conn, db::TransactionKind::kImmediate));
  BQ_CHECK(conn.exec(
      "UPDATE books SET cover_source_type = 'generated' WHERE cover_source_type = 'none' AND "
      "(cover_path IS NULL OR trim(cover_path) = '')"));
  BQ_CHECK(conn.exec(
      "INSERT OR IGNORE INTO generated_cover_refreshes (book_uuid) SELECT uuid FROM books WHERE "
      "cover_source_type = 'generated' AND (cover_path IS NULL OR trim(cover_path) = '')"));
  const auto queued = BQ_TRY(db::query_optional<int64_t>(
      conn, "SELECT COUNT(*) FROM generated_cover_refreshes", &db::Statement::integer));
  BQ_CHECK(tx.commit());
  return static_cast<uint64_t>(queued.value_or(0));
}

}  // namespace bq::covers
