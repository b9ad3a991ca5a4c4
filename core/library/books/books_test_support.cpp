/*
 * Sets up the connection for the book tests and writes highlights, notes and excerpt blocks
 * straight into their tables. This lets a test pick uuids, times and deleted states freely, and
 * since the rows start out as 'synced', a later 'pending' shows that the tested code touched them.
 */
#include "core/library/books/books_test_support.h"

#include <nlohmann/json.hpp>

namespace bq::library::books::test_support {

void BooksTest::SetUp() {
  MutationsTest::SetUp();
  // The highlight operations begin their transactions with the connection's default kind, so this
  // setting decides how they lock.
  conn_.set_default_transaction_kind(db::TransactionKind::kImmediate);
}

void BooksTest::add_highlight(std::string_view uuid, std::string_view book_uuid,
                              std::string_view cfi_range, int64_t created_at,
                              std::string_view color, std::string_view style,
                              std::optional<int64_t> deleted_at) {
  // ?6 fills both created_at and updated_at, so a highlight created at 5 also counts as last
  // changed at 5.
  auto stmt = conn_.prepare(
      "INSERT INTO book_highlights(uuid, book_uuid, cfi_range, text, color, style, created_at, "
      "updated_at, deleted_at, sync_status) VALUES(?1, ?2, ?3, 'text', ?4, ?5, ?6, ?6, ?7, "
      "'synced')");
  ASSERT_TRUE(stmt);
  stmt->bind_all(uuid, book_uuid, cfi_range, color, style, created_at, deleted_at);
  auto st = stmt->run();
  ASSERT_TRUE(st) << st.error().chain();
}

void BooksTest::add_note(std::string_view uuid, std::optional<std::string_view> book_uuid,
                         bool deleted) {
  auto stmt = conn_.prepare(
      "INSERT INTO notes(uuid, content, related_book_uuid, created_at, updated_at, deleted_at, "
      "sync_status) VALUES(?1, 'c', ?2, 1, 1, ?3, 'synced')");
  ASSERT_TRUE(stmt);
  // A deleted note gets the deletion time 5, later than its creation at 1.
  stmt->bind_all(uuid, book_uuid, deleted ? std::optional<int64_t>(5) : std::nullopt);
  auto st = stmt->run();
  ASSERT_TRUE(st) << st.error().chain();
}

void BooksTest::add_excerpt(std::string_view block_uuid, std::string_view note_uuid,
                            std::optional<std::string_view> highlight_uuid,
                            std::optional<std::string_view> book_uuid, bool deleted) {
  nlohmann::json payload = {{"text", "quoted"}, {"line_color", "#F6D768"}};
  // Without a highlight the key stays in the payload with a JSON null, which SQL extracts as NULL,
  // so the block matches no highlight uuid.
  payload["highlight_uuid"] = highlight_uuid ? nlohmann::json(*highlight_uuid) : nlohmann::json();
  payload["book_ref"] = {{"book_uuid", book_uuid ? nlohmann::json(*book_uuid) : nlohmann::json()},
                         {"title", "kept"}};
  auto stmt = conn_.prepare(
      "INSERT INTO note_blocks(block_uuid, note_uuid, block_type, payload_json, created_at, "
      "updated_at, deleted_at, sync_status) VALUES(?1, ?2, 'book_excerpt', ?3, 1, 1, ?4, "
      "'synced')");
  ASSERT_TRUE(stmt);
  stmt->bind_all(block_uuid, note_uuid, payload.dump(),
                 deleted ? std::optional<int64_t>(5) : std::nullopt);
  auto st = stmt->run();
  ASSERT_TRUE(st) << st.error().chain();
}

std::optional<std::string> BooksTest::opt_text(std::string_view sql) {
  auto v = query_optional<std::optional<std::string>>(conn_, sql, &db::Statement::optional_text);
  EXPECT_TRUE(v) << sql;
  // No row and a NULL column both come back as nullopt. A failed query does too, but the check
  // above has then already failed the test.
  return v && *v ? **v : std::nullopt;
}

}  // namespace bq::library::books::test_support
