/*
 * Checks the watermarks, the mapping of scopes to prefixes, the cursor rows and the migration
 * against a test database. The tests go through the public functions and use raw SQL where they
 * need rows or failures those functions would not produce. Because the first save or load of a
 * cursor triggers the migration, the moment at which a raw row is inserted decides whether it
 * survives.
 */
#include "core/sync/local_state/pull_state.h"

#include <gmock/gmock.h>

#include "core/sync/local_state/local_state_test_support.h"
#include "core/sync/local_state/state_store.h"

namespace bq::sync::local_state {
namespace {

class PullStateTest : public test_support::LocalStateTest {
 protected:
  // `where` is pasted into the SQL as it stands, so a test can count by any condition on the
  // cursor table.
  int64_t cursors(std::string_view where) {
    return integer(
        fmt::format("SELECT COUNT(*) FROM cloud_sync_provider_delta_cursors WHERE {}", where));
  }
};

TEST_F(PullStateTest, WatermarksOnlyGrow) {
  EXPECT_EQ(*get_pull_state(conn_, "notes.updated_at"), 0);
  // The padded name must reach the same key as the plain one, or the next write would start a
  // second watermark.
  ASSERT_TRUE(set_pull_state(conn_, " notes.updated_at ", 100));
  ASSERT_TRUE(set_pull_state(conn_, "notes.updated_at", 50));
  EXPECT_EQ(*get_pull_state(conn_, "notes.updated_at"), 100);
  ASSERT_TRUE(set_pull_state(conn_, "notes.updated_at", 150));
  EXPECT_EQ(*get_pull_state(conn_, "notes.updated_at"), 150);
  struct Case {
    const char* stored;
    int64_t read;
  };
  // Covers trailing text, leading space, both signs, a lone sign, the empty string and a number
  // beyond the 64-bit range.
  const Case cases[] = {{"12a", 0},
                        {" 12", 0},
                        {"+12", 12},
                        {"-12", -12},
                        {"-", 0},
                        {"", 0},
                        {"99999999999999999999", 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored);
    // Written past `set_pull_state`, which could only store well-formed numbers.
    ASSERT_TRUE(put_cloud_sync_state_value(conn_, "cloud.pull.x", c.stored));
    EXPECT_EQ(*get_pull_state(conn_, "x"), c.read);
  }
}

TEST_F(PullStateTest, ScopesMapToPrefixes) {
  EXPECT_EQ(provider_pull_scope(" acct ", "notes")->prefix, "pull/v1/notes");
  EXPECT_EQ(provider_pull_scope(" acct ", "notes")->account_key, "acct");
  const std::string account = provider_pull_scope("acct", "account")->prefix;
  EXPECT_THAT(account, ::testing::StartsWith("pull/v2/account/"));
  // 64 is the length of a SHA-256 digest in hexadecimal.
  EXPECT_EQ(account.size(), std::string("pull/v2/account/").size() + 64);
  // The fingerprint depends on the projection alone, so two accounts share the prefix and differ
  // only in their account key.
  EXPECT_EQ(account, provider_pull_scope("other", "account")->prefix);
  for (std::string_view scope : {"ask-book", "  ", "n\xc3\xa9"}) {
    SCOPED_TRACE(scope);
    EXPECT_EQ(provider_pull_scope("acct", scope).error().code, "provider_pull_scope_invalid");
  }
  EXPECT_EQ(provider_pull_scope(" ", "notes").error().code, "account_key_required");
}

TEST_F(PullStateTest, CursorsAreSavedClearedAndOldAccountPrefixesDropped) {
  // Inserted before any cursor call, so the migration still lies ahead and removes the row under
  // `pull/`.
  exec(
      "INSERT INTO cloud_sync_provider_delta_cursors VALUES "
      "('acct', 'pull/v0/notes', 'stale', 0, 1), ('acct', 'v3/heads', 'kept', 0, 1)");
  ASSERT_TRUE(save_provider_delta_cursor(conn_, "acct", "notes", " c1 ", 5));
  EXPECT_EQ(cursors("prefix = 'pull/v0/notes'"), 0);  // the migration ran first
  EXPECT_EQ(cursors("prefix = 'v3/heads'"), 1);
  EXPECT_EQ(*load_provider_delta_cursor(conn_, "acct", "notes"), "c1");
  EXPECT_EQ(cursors("prefix = 'pull/v1/notes' AND snapshot_generation = -1"), 1);

  // Rows written after the migration are not discarded again.
  exec(
      "INSERT INTO cloud_sync_provider_delta_cursors VALUES "
      "('acct', 'pull/v1/account', 'a1', -1, 1), ('acct', 'pull/v2/account/old', 'a2', -1, 1), "
      "('other', 'pull/v1/account', 'o', -1, 1), ('acct', 'pull/v1/accounting', 'x', -1, 1)");
  ASSERT_TRUE(save_provider_delta_cursor(conn_, "acct", "account", "now", 6));
  // The two rows left are the cursor just saved and `pull/v1/accounting`, which this wider pattern
  // also matches; `a1` and `a2` are gone.
  EXPECT_EQ(cursors("account_key = 'acct' AND prefix GLOB 'pull/v*/account*'"), 2);
  EXPECT_EQ(cursors("account_key = 'other'"), 1);
  EXPECT_EQ(*load_provider_delta_cursor(conn_, "acct", "account"), "now");
  EXPECT_EQ(*load_provider_delta_cursor(conn_, "acct", "notes"), "c1");

  ASSERT_TRUE(save_provider_delta_cursor(conn_, "acct", "notes", "  ", 7));
  // The star unwraps the result, leaving an empty optional: a blank cursor removes the row instead
  // of storing an empty text.
  EXPECT_FALSE(*load_provider_delta_cursor(conn_, "acct", "notes"));
  EXPECT_EQ(save_provider_delta_cursor(conn_, "acct", "bad scope", "c", 8).error().code,
            "provider_pull_scope_invalid");
}

TEST_F(PullStateTest, MigrationRunsOnceAndLeavesNothingHalfDone) {
  ASSERT_TRUE(set_pull_state(conn_, "notes.updated_at", 9));
  // The marker insert is the migration's last step, so this makes it fail after the deletions have
  // run. The watermark still reading 9 shows that they were rolled back.
  exec(
      "CREATE TRIGGER refuse BEFORE INSERT ON brindlequay_data_migrations "
      "BEGIN SELECT RAISE(ABORT, 'no marker'); END");
  EXPECT_FALSE(migrate_provider_publication_cursors(conn_));
  EXPECT_EQ(*get_pull_state(conn_, "notes.updated_at"), 9);
  exec("DROP TRIGGER refuse");
  ASSERT_TRUE(migrate_provider_publication_cursors(conn_));
  EXPECT_EQ(*get_pull_state(conn_, "notes.updated_at"), 0);
  ASSERT_TRUE(set_pull_state(conn_, "notes.updated_at", 9));
  // The marker now exists, so this call deletes nothing and the new watermark stays.
  ASSERT_TRUE(migrate_provider_publication_cursors(conn_));
  EXPECT_EQ(*get_pull_state(conn_, "notes.updated_at"), 9);
}

}  // namespace
}  // namespace bq::sync::local_state
