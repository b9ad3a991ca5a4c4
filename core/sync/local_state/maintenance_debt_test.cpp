/*
 * Drives the maintenance debt functions against the test database and reads the resulting rows
 * back with SQL. Content references are blocked from the start, whether recorded directly or
 * through deleted font files, while checkpoints are scheduled first and then paid or blocked.
 * Recording references needs `configure_sync_provider()` to have run; the checkpoint calls take
 * their account key as an argument instead. Times are small integers passed as `now`, so expected
 * targets and deadlines can be worked out by hand.
 */
#include "core/sync/local_state/maintenance_debt.h"

#include <gmock/gmock.h>

#include <limits>

#include "core/sync/local_state/local_state_test_support.h"
#include "core/utils/sha256.h"

namespace bq::sync::local_state {
namespace {

// Target and deadline of a blocked debt: no real clock reaches it, so the debt does not come due
// by time.
constexpr int64_t kMax = std::numeric_limits<int64_t>::max();

class MaintenanceDebtTest : public test_support::LocalStateTest {
 protected:
  // Joins four columns into one string so that one comparison checks them together; "(none)"
  // stands for a kind without a row.
  std::string debt(std::string_view kind) {
    return text(fmt::format("SELECT cursor_json || ' ' || target_at || ' ' || deadline_at || ' ' "
                            "|| updated_at FROM cloud_sync_maintenance_debt WHERE debt_kind = '{}'",
                            kind))
        .value_or("(none)");
  }
  // `file_id` and `cloud_path` go into the SQL unquoted, so callers pass either a quoted literal
  // or NULL. The fixed `deleted_at` of 9 makes the font a deleted one.
  void font(std::string_view uuid, std::string_view file_id, std::string_view cloud_path,
            std::string_view file_status, int64_t updated_at) {
    exec(fmt::format(
        "INSERT INTO user_fonts(uuid, original_filename, stored_filename, display_name, "
        "file_extension, imported_at, sha256, file_id, cloud_path, created_at, updated_at, "
        "deleted_at, file_sync_status, sync_status) VALUES ('{0}', 'f', 'f', 'F', 'ttf', 1, "
        "'{0}', {1}, {2}, 1, {4}, 9, '{3}', 'synced')",
        uuid, file_id, cloud_path, file_status, updated_at));
  }
};

TEST_F(MaintenanceDebtTest, ContentReferencesAreOwedOnceEachAndNeedAProvider) {
  // Even an empty list is refused, so the provider is checked before the references are looked at.
  auto refused = record_maintenance_debt(conn_, {}, 1);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "provider_not_selected");
  configure_sync_provider();
  ASSERT_TRUE(record_maintenance_debt(conn_, {"Covers/A.jpg", "covers/a.jpg"}, 100));
  // The second call must leave the first debt alone: `marked_at` and `updated_at` stay 100 below,
  // not 200.
  ASSERT_TRUE(record_maintenance_debt(conn_, {"Covers/A.jpg"}, 200));
  EXPECT_EQ(debt("deferred_content:" + sha256_hex("Covers/A.jpg")),
            fmt::format(R"({{"blocked_reason":"content_reference_unfenced","marked_at":100,)"
                        R"("path":"Covers/A.jpg"}} {0} {0} 100)",
                        kMax));
  // Two rows, because the kind hashes the exact bytes and the paths differ in case.
  EXPECT_EQ(integer("SELECT COUNT(*) FROM cloud_sync_maintenance_debt WHERE account_key = "
                    "'webdav:device-account' AND debt_units = 1"),
            2);
}

TEST_F(MaintenanceDebtTest, CheckpointsAreScheduledNeverLaterSettledOrBlocked) {
  const std::string kind = "checkpoint:log:notes";
  ASSERT_TRUE(schedule_checkpoint_debt(conn_, "acct", "log", "notes", "fp1", 1000));
  ASSERT_TRUE(schedule_checkpoint_debt(conn_, "acct", "log", "notes", "fp2", 2000));
  // The later call replaces the fingerprint and `updated_at`, but the target stays 1000 and the
  // deadline 1000 + 86400 = 87400.
  EXPECT_EQ(debt(kind), R"({"fingerprint":"fp2"} 1000 87400 2000)");
  // 1060 is 60 after the first call; the second one, at 2000, does not push the intent back.
  EXPECT_EQ(*text("SELECT scopes_json || ' ' || reason || ' ' || earliest_at FROM "
                  "cloud_sync_intents WHERE coalesce_key = 'checkpoint:log:notes'"),
            R"(["maintenance"] checkpoint 1060)");
  EXPECT_FALSE(*is_checkpoint_debt_blocked(conn_, "acct", "log", "notes", "fp2"));

  // Settling names no fingerprint, so the block applies to the one stored last, fp2.
  ASSERT_TRUE(settle_checkpoint_debt(conn_, "acct", "log", "notes", "too_big", 3000));
  EXPECT_TRUE(*is_checkpoint_debt_blocked(conn_, "acct", "log", "notes", "fp2"));
  EXPECT_FALSE(*is_checkpoint_debt_blocked(conn_, "acct", "log", "notes", "fp1"));
  // The same content stays blocked; other content makes it due again.
  ASSERT_TRUE(schedule_checkpoint_debt(conn_, "acct", "log", "notes", "fp2", 4000));
  // `updated_at` is still 3000, which shows that the call at 4000 left the blocked row untouched.
  EXPECT_EQ(
      debt(kind),
      fmt::format(R"({{"fingerprint":"fp2","blocked_reason":"too_big"}} {0} {0} 3000)", kMax));
  ASSERT_TRUE(schedule_checkpoint_debt(conn_, "acct", "log", "notes", "fp3", 5000));
  EXPECT_EQ(debt(kind), R"({"fingerprint":"fp3"} 5000 91400 5000)");

  ASSERT_TRUE(settle_checkpoint_debt(conn_, "acct", "log", "notes", std::nullopt, 6000));
  EXPECT_EQ(debt(kind), "(none)");
  // Blocking a checkpoint that has no debt creates none.
  ASSERT_TRUE(settle_checkpoint_debt(conn_, "acct", "log", "notes", "x", 7000));
  EXPECT_EQ(debt(kind), "(none)");

  // Adding a day to the largest time would overflow, so the deadline is expected to stop at
  // `kMax`.
  ASSERT_TRUE(schedule_checkpoint_debt(conn_, "acct", "end", "catalog", "fp", kMax));
  EXPECT_EQ(debt("checkpoint:end:catalog"),
            fmt::format(R"({{"fingerprint":"fp"}} {0} {0} {0})", kMax));
}

// The debt is named after the cloud path when there is one and after the file id otherwise. A font
// with neither keeps its status, and one already blocked gets no second debt.
TEST_F(MaintenanceDebtTest, DeletedFontFilesWaitBehindADebt) {
  configure_sync_provider();
  font("with-path", "'id-1'", "'Fonts/a.ttf'", "uploaded", 5);
  font("id-only", "'id-2'", "NULL", "failed", 6);
  font("empty", "NULL", "''", "pending", 7);
  font("done", "'id-3'", "NULL", "blocked", 8);
  ASSERT_TRUE(block_deleted_font_files(conn_, 10, 100));
  EXPECT_EQ(*text("SELECT group_concat(uuid || '=' || file_sync_status || '/' || "
                  "coalesce(file_last_error, '-'), ' ') FROM (SELECT * FROM user_fonts ORDER BY "
                  "uuid)"),
            "done=blocked/- empty=pending/- id-only=blocked/content_reference_unfenced "
            "with-path=blocked/content_reference_unfenced");
  EXPECT_NE(debt("deferred_content:" + sha256_hex("Fonts/a.ttf")), "(none)");
  EXPECT_NE(debt("deferred_content:" + sha256_hex("id-2")), "(none)");
  EXPECT_EQ(integer("SELECT COUNT(*) FROM cloud_sync_maintenance_debt"), 2);
}

TEST_F(MaintenanceDebtTest, AFailedFontBlockTakesBackItsDebts) {
  font("a", "'id-1'", "NULL", "uploaded", 5);
  // No provider: the debt cannot be recorded and nothing stays changed.
  auto failed = block_deleted_font_files(conn_, 10, 100);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, "provider_not_selected");
  EXPECT_EQ(*text("SELECT file_sync_status FROM user_fonts"), "uploaded");
  // The failed call must also close its transaction, or the connection could not begin the next
  // one.
  EXPECT_FALSE(conn_.in_transaction());
}

}  // namespace
}  // namespace bq::sync::local_state
