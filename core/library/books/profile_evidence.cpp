#include "core/library/books/profile_evidence.h"

#include <fmt/format.h>

#include <mutex>

namespace bq::library::books {

namespace {

std::mutex& hooks_mutex() {
  static std::mutex mutex;
  return mutex;
}

ProfileEvidenceHooks& installed_hooks() {
  static ProfileEvidenceHooks hooks;
  return hooks;
}

ProfileEvidenceHooks current_hooks() {
  std::lock_guard lock(hooks_mutex());
  return installed_hooks();
}

}  // namespace

void set_profile_evidence_hooks(ProfileEvidenceHooks hooks) {
  std::lock_guard lock(hooks_mutex());
  installed_hooks() = std::move(hooks);
}

Status weigh_profile_evidence(db::Connection& conn, int64_t now) {
  auto hooks = current_hooks();
  return hooks.weigh ? hooks.weigh(conn, now) : Status{};
}

Status record_book_profile_evidence(db::Connection& conn, std::string_view book_uuid, int64_t now) {
  auto hooks = current_hooks();
  return hooks.record_book ? hooks.record_book(conn, book_uuid, now) : Status{};
}

Status record_highlight_profile_evidence(db::Connection& conn, const db::BookHighlight& highlight,
                                         int64_t now) {
  auto hooks = current_hooks();
  return hooks.record_highlight ? hooks.record_highlight(conn, highlight, now) : Status{};
}

Status record_highlights_profile_evidence(db::Connection& conn,
                                          std::span<const db::BookHighlight> highlights,
                                          int64_t now) {
  for (const auto& highlight : highlights) {
    BQ_CHECK(record_highlight_profile_evidence(conn, highlight, now));
  }
  return {};
}

Status record_note_profile_evidence(db::Connection& conn, std::string_view note_uuid, int64_t now) {
  auto hooks = current_hooks();
  return hooks.record_note ? hooks.record_note(conn, note_uuid, now) : Status{};
}

Status record_ask_book_profile_evidence(db::Connection& conn, std::string_view thread_uuid,
                                        int64_t now) {
  auto hooks = current_hooks();
  return hooks.record_ask_book ? hooks.record_ask_book(conn, thread_uuid, now) : Status{};
}

std::string highlight_evidence_source_id(std::string_view book_uuid, std::string_view cfi_range) {
  uint64_t hash = 0xcbf29ce484222325ULL;
  for (unsigned char c : cfi_range) {
    hash ^= c;
    hash *= 0x100000001b3ULL;
  }
  return fmt::format("highlight:reader:{}:{:016x}", book_uuid, hash);
}

Status delete_user_ai_profile_snapshots(db::Connection& conn) {
  return conn.exec("DELETE FROM user_ai_profile_snapshots");
}

Status deactivate_profile_evidence_source(db::Connection& conn, std::string_view book_uuid,
                                          std::string_view cfi_range) {
  auto stmt =
      BQ_TRY(conn.prepare("UPDATE user_profile_evidence SET active = 0 WHERE source_id = ?1"));
  stmt.bind(1, highlight_evidence_source_id(book_uuid, cfi_range));
  BQ_CHECK(stmt.run());
  return delete_user_ai_profile_snapshots(conn);
}

}  // namespace bq::library::books
