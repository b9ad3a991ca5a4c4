/*
 * Builds the key that ties a reader highlight to its evidence row and switches that row off by it.
 * Deactivation goes on to drop the AI profile snapshots through the same connection, so the
 * caller's transaction covers both writes.
 */
#include "core/library/books/profile_evidence.h"

#include <fmt/format.h>

#include <cstdint>

namespace bq::library::books {

std::string highlight_evidence_source_id(std::string_view book_uuid, std::string_view cfi_range) {
  uint64_t hash = 0xcbf29ce484222325ULL;
  // Bytes are read as unsigned, so non-ASCII text hashes the same on every platform. An empty
  // range leaves the start value, and the id ends in cbf29ce484222325.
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
