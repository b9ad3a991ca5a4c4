/*
 * Writes library rows with plain SQL and reads evidence back, which lets a test choose times and
 * weights directly instead of going through the recorders. All helpers work on the fixture's one
 * connection, and values are bound by position, so the argument order in each bind_all call must
 * follow the numbered parameters. A failed ASSERT leaves only the helper it stands in; the test is
 * marked as failed but runs on.
 */
#include "core/library/profile/profile_test_support.h"

namespace bq::library::profile::test_support {

// A second call with the same key replaces the value, while updated_at keeps the 1 from the first
// insert.
void ProfileTest::set_setting(std::string_view key, std::string_view value) {
  auto stmt = conn_.prepare(
      "INSERT INTO settings(key, value, updated_at) VALUES(?1, ?2, 1) "
      "ON CONFLICT(key) DO UPDATE SET value = excluded.value");
  ASSERT_TRUE(stmt);
  stmt->bind_all(key, value);
  ASSERT_TRUE(stmt->run());
}

void ProfileTest::add_book(std::string_view uuid, std::string_view title,
                           std::optional<std::string_view> author) {
  QueriesTest::add_book(uuid, title, 1, 0, false, author);
}

// The creation time is fixed at ten days before kNow, so an updated_at older than that would put
// the change before the creation.
void ProfileTest::add_note(std::string_view uuid, std::optional<std::string> title,
                           std::string_view content, std::optional<std::string> book,
                           int64_t updated_at) {
  auto stmt = conn_.prepare(
      "INSERT INTO notes(uuid, title, content, type, related_book_uuid, created_at, updated_at) "
      "VALUES(?1, ?2, ?3, 'note_v2_rich_blocks', ?4, ?5, ?6)");
  ASSERT_TRUE(stmt);
  stmt->bind_all(uuid, title, content, book, kNow - 10 * kDay, updated_at);
  auto st = stmt->run();
  ASSERT_TRUE(st) << st.error().chain();
}

void ProfileTest::add_block(std::string_view note, std::string_view block, std::string_view type,
                            std::string_view payload, int64_t sort_order, int64_t updated_at) {
  auto stmt = conn_.prepare(
      "INSERT INTO note_blocks(block_uuid, note_uuid, block_type, payload_json, sort_order, "
      "created_at, updated_at) VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7)");
  ASSERT_TRUE(stmt);
  // The block is bound before the note, the reverse of the parameter list. Both are string views,
  // so a mix-up would compile without a warning.
  stmt->bind_all(block, note, type, payload, sort_order, kNow - 10 * kDay, updated_at);
  auto st = stmt->run();
  ASSERT_TRUE(st) << st.error().chain();
}

// Creation and update share one parameter, one day before kNow. Title and summary are the same for
// every thread, so tests tell threads apart by uuid, book or messages.
void ProfileTest::add_thread(std::string_view uuid, std::optional<std::string> book) {
  auto stmt = conn_.prepare(
      "INSERT INTO ask_book_threads(uuid, title, summary, related_book_uuid, context_json, "
      "created_at, updated_at) VALUES(?1, 'Thread', 'About it', ?2, '{}', ?3, ?3)");
  ASSERT_TRUE(stmt);
  stmt->bind_all(uuid, book, kNow - kDay);
  auto st = stmt->run();
  ASSERT_TRUE(st) << st.error().chain();
}

// Each message gets sort order 0, so a test that depends on the order of messages cannot get it
// from that column. As with blocks, the bound order differs from the parameter order: the message
// uuid comes first.
void ProfileTest::add_message(std::string_view thread, std::string_view uuid, std::string_view role,
                              std::string_view content, std::string_view payload,
                              int64_t updated_at) {
  auto stmt = conn_.prepare(
      "INSERT INTO ask_book_messages(message_uuid, thread_uuid, role, content, payload_json, "
      "sort_order, created_at, updated_at) VALUES(?1, ?2, ?3, ?4, ?5, 0, ?6, ?7)");
  ASSERT_TRUE(stmt);
  stmt->bind_all(uuid, thread, role, content, payload, kNow - kDay, updated_at);
  auto st = stmt->run();
  ASSERT_TRUE(st) << st.error().chain();
}

// The source id also serves as the row's uuid, and the occurrence time as the capture time. Give
// each row in a test its own source id, since evidence() searches by it. The active flag and the
// metadata are left to the defaults of the table.
void ProfileTest::add_evidence(std::string_view source_type, std::string_view source_id,
                               std::optional<std::string> book, int64_t occurred_at,
                               double base_weight, double half_life_days) {
  auto stmt = conn_.prepare(
      "INSERT INTO user_profile_evidence(uuid, source_type, source_id, book_uuid, occurred_at, "
      "captured_at, text_snapshot, base_weight, half_life_days) "
      "VALUES(?1, ?2, ?1, ?3, ?4, ?4, 'text', ?5, ?6)");
  ASSERT_TRUE(stmt);
  stmt->bind_all(source_id, source_type, book, occurred_at, base_weight, half_life_days);
  auto st = stmt->run();
  ASSERT_TRUE(st) << st.error().chain();
}

// The caller chooses the input hash, so a test can store a profile that matches the present
// evidence or one that does not. This is a plain insert, without the replacement that set_setting
// does for an existing key.
void ProfileTest::add_ai_snapshot(std::string_view key, std::string_view summary_json,
                                  std::string_view input_hash, int64_t updated_at) {
  auto stmt = conn_.prepare(
      "INSERT INTO user_ai_profile_snapshots(profile_key, summary_json, updated_at, model, "
      "input_hash) VALUES(?1, ?2, ?3, 'professional_profile_v1:m', ?4)");
  ASSERT_TRUE(stmt);
  stmt->bind_all(key, summary_json, updated_at, input_hash);
  auto st = stmt->run();
  ASSERT_TRUE(st) << st.error().chain();
}

std::optional<EvidenceRow> ProfileTest::evidence(std::string_view source_id) {
  auto stmt = conn_.prepare(
      "SELECT uuid, source_type, book_uuid, occurred_at, text_snapshot, metadata_json, "
      "base_weight, half_life_days, active FROM user_profile_evidence WHERE source_id = ?1");
  // EXPECT is used here because ASSERT needs a function that returns void; the explicit check
  // below does the early return instead.
  EXPECT_TRUE(stmt);
  if (!stmt) return std::nullopt;
  stmt->bind(1, source_id);
  auto row = stmt->step();
  EXPECT_TRUE(row);
  // Two separate outcomes end here: the step failed, which the line above has reported, or it
  // succeeded and found no row, which is a valid answer for the test to check.
  if (!row || !*row) return std::nullopt;
  EvidenceRow out;
  // The column numbers follow the SELECT list above, so a column added in the middle shifts all
  // the later ones.
  out.uuid = *stmt->text(0);
  out.source_type = *stmt->text(1);
  out.book_uuid = *stmt->optional_text(2);
  out.occurred_at = *stmt->integer(3);
  out.text_snapshot = *stmt->text(4);
  out.metadata_json = *stmt->text(5);
  out.base_weight = *stmt->real(6);
  out.half_life_days = *stmt->real(7);
  out.active = *stmt->boolean(8);
  return out;
}

int64_t ProfileTest::active_evidence() {
  return count("SELECT COUNT(*) FROM user_profile_evidence WHERE active = 1");
}

}  // namespace bq::library::profile::test_support
