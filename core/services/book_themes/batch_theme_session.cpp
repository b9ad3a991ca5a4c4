/*
 * Opens, finds and closes batch theme sessions and reads their data from the database. Opening
 * resolves a collection to a fixed list of book uuids, loads a snapshot of those books and stores
 * it as both base and draft before the session enters the registry. Later loads reuse the same
 * list, so books added to the collection afterwards stay out. Removing a session sets its closed
 * flag, which the loading and draft functions check first, so a handle still held elsewhere stops
 * working instead of dangling.
 */
#include "core/services/book_themes/batch_theme_session.h"

#include <fmt/format.h>

#include <algorithm>
#include <span>

#include "core/db/rows/shelf/folder_rows.h"
#include "core/library/queries/library_query.h"
#include "core/services/settings/settings_service.h"
#include "core/utils/uuid.h"

namespace bq::book_themes {

namespace {

// IN-lists stay within this many parameters per statement.
constexpr size_t kChunk = 500;

// Builds the inside of an IN-list: 3 gives "?,?,?". A count of 0 would give an empty list, but
// for_each_chunk passes no empty chunk.
std::string placeholders(size_t count) {
  std::string out;
  for (size_t i = 0; i < count; ++i) out += i == 0 ? "?" : ",?";
  return out;
}

// Visits the uuids in order and stops at the first failure: 1200 uuids make chunks of 500, 500 and
// 200, and an empty list makes no call. With ascending input and sorted queries, the joined
// results ascend as well.
template <class Visit>
Status for_each_chunk(std::span<const std::string> uuids, Visit&& visit) {
  for (size_t start = 0; start < uuids.size(); start += kChunk) {
    BQ_CHECK(visit(uuids.subspan(start, std::min(kChunk, uuids.size() - start))));
  }
  return {};
}

Result<std::vector<std::string>> scoped_books(db::Connection& conn,
                                              const library::queries::LibraryScope& scope) {
  std::vector<std::string> params;
  const std::string filter = BQ_TRY(library::queries::library_scope_filter_sql(scope, params));
  // "WHERE 1=1" lets the scope's filter be appended as further conditions. Its values travel in
  // `params` and are bound by position, counting from 1.
  auto stmt =
      BQ_TRY(conn.prepare("SELECT b.uuid FROM books b WHERE 1=1" + filter + " ORDER BY b.uuid"));
  for (size_t i = 0; i < params.size(); ++i) stmt.bind(static_cast<int>(i + 1), params[i]);
  std::vector<std::string> out;
  while (BQ_TRY(stmt.step())) out.push_back(BQ_TRY(stmt.text(0)));
  return out;
}

Result<std::vector<std::string>> selected_books(db::Connection& conn,
                                                std::vector<std::string> uuids) {
  // Duplicates must go before chunking: within one IN-list a repeated uuid still matches once, but
  // split over two chunks it would return the book twice. Uuids without a book drop out in the
  // query.
  std::sort(uuids.begin(), uuids.end());
  uuids.erase(std::unique(uuids.begin(), uuids.end()), uuids.end());
  std::vector<std::string> out;
  BQ_CHECK(for_each_chunk(uuids, [&](std::span<const std::string> chunk) -> Status {
    auto stmt = BQ_TRY(conn.prepare("SELECT uuid FROM books WHERE uuid IN (" +
                                    placeholders(chunk.size()) + ") ORDER BY uuid"));
    for (size_t i = 0; i < chunk.size(); ++i) stmt.bind(static_cast<int>(i + 1), chunk[i]);
    while (BQ_TRY(stmt.step())) out.push_back(BQ_TRY(stmt.text(0)));
    return {};
  }));
  return out;
}

}  // namespace

bool same_snapshot(const BatchThemeSnapshot& a, const BatchThemeSnapshot& b) {
  return a.global_theme == b.global_theme && a.rows == b.rows;
}

Result<std::vector<std::string>> resolve_collection_books(db::Connection& conn,
                                                          const ReaderThemeCollection& collection) {
  using library::queries::LibraryScope;
  if (const auto* folder = std::get_if<FolderCollection>(&collection)) {
    return scoped_books(conn, folder->tag_name
                                  ? LibraryScope::folder_with_tag(folder->uuid, *folder->tag_name)
                                  : LibraryScope::folder(folder->uuid));
  }
  if (const auto* author = std::get_if<AuthorCollection>(&collection)) {
    return scoped_books(conn, LibraryScope::by_author(author->name));
  }
  if (const auto* tag = std::get_if<TagCollection>(&collection)) {
    return scoped_books(conn, LibraryScope::tag(tag->name));
  }
  // Selection is the last kind left. A kind added to the variant needs its own branch above, since
  // std::get throws for anything but a selection.
  return selected_books(conn, std::get<SelectionCollection>(collection).book_uuids);
}

Result<SessionHandle> BatchThemeRegistry::open(const settings::SettingsStore& store,
                                               const ReaderThemeCollection& collection) {
  // An absent or deleted folder gets its own error here; the book query alone could not tell it
  // from an empty folder.
  if (const auto* folder = std::get_if<FolderCollection>(&collection)) {
    const auto row = BQ_TRY(db::get_book_folder(store.db, folder->uuid));
    if (!row || row->deleted_at) return fail("folder not found");
  }
  // Held for the whole opening, so that the count check cannot race.
  auto sessions = BQ_TRY(sessions_.lock_or_fail(std::string(kRegistryLockFailed)));
  if (sessions->size() >= kMaxBatchThemeSessions) return fail("too many batch theme sessions");
  auto session = std::make_shared<BatchThemeSession>();
  session->id = new_uuid_string();
  session->book_uuids = BQ_TRY(resolve_collection_books(store.db, collection));
  // One transaction covers the global theme and every chunk of rows, so that the snapshot shows a
  // single state of the database even when it takes several queries.
  auto snapshot = BQ_TRY([&]() -> Result<BatchThemeSnapshot> {
    auto tx = BQ_TRY(db::Transaction::begin(store.db, store.db.default_transaction_kind()));
    auto loaded = BQ_TRY(load_batch_theme_snapshot(store, *session));
    BQ_CHECK(tx.commit());
    return loaded;
  }());
  {
    // The session is not registered yet, so no other thread can hold this lock. Base and draft
    // start equal, which means no changes.
    auto draft = session->draft_state.lock();
    *draft = BatchThemeDraftState{snapshot, snapshot, {}};
  }
  (*sessions)[session->id] = session;
  return session;
}

// The handle shares ownership, so a session removed later stays alive for its holder, who learns
// of the removal from the closed flag.
Result<SessionHandle> BatchThemeRegistry::find(std::string_view id) {
  auto sessions = BQ_TRY(sessions_.lock_or_fail(std::string(kRegistryLockFailed)));
  const auto it = sessions->find(id);
  if (it == sessions->end()) return fail(std::string(kSessionClosed));
  return it->second;
}

Status BatchThemeRegistry::remove(std::string_view id) {
  // Declared outside the locked block, so that if this is the last handle, the session is
  // destroyed after the registry lock is released.
  SessionHandle removed;
  {
    auto sessions = BQ_TRY(sessions_.lock_or_fail(std::string(kRegistryLockFailed)));
    const auto it = sessions->find(id);
    if (it == sessions->end()) return {};
    removed = std::move(it->second);
    sessions->erase(it);
  }
  // Pairs with the acquire loads elsewhere: an operation already running on this session sees the
  // flag at its next check and fails.
  removed->closed.store(true, std::memory_order_release);
  return {};
}

Result<BatchThemeSnapshot> load_batch_theme_snapshot(const settings::SettingsStore& store,
                                                     const BatchThemeSession& session) {
  if (session.closed.load(std::memory_order_acquire)) return fail(std::string(kSessionClosed));
  BatchThemeSnapshot snapshot;
  snapshot.global_theme = BQ_TRY(settings::load_reader_theme(store));
  BQ_CHECK(for_each_chunk(session.book_uuids, [&](std::span<const std::string> chunk) -> Status {
    // The left join keeps books that have no theme row; they come out as following the global
    // theme with no overrides. Books deleted since opening are missing from the result, which
    // save_draft uses to recognise them.
    auto stmt = BQ_TRY(store.db.prepare(
        "SELECT b.uuid, COALESCE(t.follows_global, 1), t.overrides_json FROM books b "
        "LEFT JOIN book_reader_themes t ON t.book_uuid=b.uuid WHERE b.uuid IN (" +
        placeholders(chunk.size()) + ") ORDER BY b.uuid"));
    for (size_t i = 0; i < chunk.size(); ++i) stmt.bind(static_cast<int>(i + 1), chunk[i]);
    while (BQ_TRY(stmt.step())) {
      snapshot.rows.push_back(
          {BQ_TRY(stmt.text(0)), BQ_TRY(stmt.integer(1)) != 0, BQ_TRY(stmt.optional_text(2))});
    }
    return {};
  }));
  return snapshot;
}

// Copied under the lock, so the caller can work on it without holding up the session.
// apply_batch_theme_operation later compares such a copy with the draft to notice edits made in
// between.
Result<BatchThemeSnapshot> batch_theme_draft_snapshot(BatchThemeSession& session) {
  if (session.closed.load(std::memory_order_acquire)) return fail(std::string(kSessionClosed));
  auto state = BQ_TRY(session.draft_state.lock_or_fail(std::string(kDraftLockFailed)));
  if (!*state) return fail(std::string(kSessionClosed));
  return (*state)->draft;
}

}  // namespace bq::book_themes
