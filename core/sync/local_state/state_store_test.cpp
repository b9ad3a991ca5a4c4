/*
 * Runs the key/value functions against the fixture's database, writing raw rows with `put` and
 * reading back with `get` what the functions stored. The tests take one table through several
 * states in sequence, so later expectations lean on rows left by earlier lines. Hashes and the
 * derived UUID are fixed literals, so a changed derivation, which would no longer find rows stored
 * under the old keys, fails here.
 */
#include "core/sync/local_state/state_store.h"

#include <gmock/gmock.h>

#include "core/sync/local_state/local_state_test_support.h"
#include "core/utils/uuid.h"

namespace bq::sync::local_state {
namespace {

class StateStoreTest : public test_support::LocalStateTest {
 protected:
  // A failed assertion leaves only this helper, and the calling test goes on. The value is stored
  // as given, which lets a test plant blank or padded text.
  void put(std::string_view key, std::string_view value) {
    ASSERT_TRUE(put_cloud_sync_state_value(conn_, key, value));
  }
  std::optional<std::string> get(std::string_view key) {
    return *get_cloud_sync_state_value(conn_, key);
  }
};

TEST_F(StateStoreTest, DeviceIdentityIsStoredDerivedOrRandom) {
  auto first = ensure_device_identity(conn_);
  ASSERT_TRUE(first);
  EXPECT_TRUE(is_lower_uuid(*first));
  EXPECT_EQ(*ensure_device_identity(conn_), *first);

  // Checked against an independent computation of the name-based UUID.
  EXPECT_EQ(derive_device_uuid("machine-1"), "a9b47120-3478-5f16-a4b5-650138860fba");
  // The random UUID stored above would win over the stable id, so the table is emptied before the
  // derived one can appear.
  exec("DELETE FROM cloud_sync_state");
  put("cloud.sync.device_stable_id", "  machine-1 ");
  EXPECT_EQ(*ensure_device_identity(conn_), "a9b47120-3478-5f16-a4b5-650138860fba");

  // A blank UUID counts as absent and is derived again, while a padded one comes back trimmed.
  // "kept" is no UUID, so this also shows that the stored form is not checked.
  put("cloud.sync.device_uuid", "   ");
  EXPECT_EQ(*ensure_device_identity(conn_), "a9b47120-3478-5f16-a4b5-650138860fba");
  put("cloud.sync.device_uuid", " kept ");
  EXPECT_EQ(*ensure_device_identity(conn_), "kept");
}

TEST_F(StateStoreTest, ValuesAreTrimmedOrDeleted) {
  ASSERT_TRUE(set_cloud_sync_state_value(conn_, "k", "  v  "));
  EXPECT_EQ(get("k"), "v");
  ASSERT_TRUE(set_cloud_sync_state_value(conn_, "k", "   "));
  EXPECT_FALSE(get("k"));
  put("k", "  raw ");
  EXPECT_EQ(get("k"), "  raw ");
  ASSERT_TRUE(set_cloud_sync_state_value(conn_, "k", std::nullopt));
  EXPECT_FALSE(get("k"));

  EXPECT_EQ(*get_device_display_name(conn_), "This device");
  put("cloud.sync.device_name", "  ");
  EXPECT_EQ(*get_device_display_name(conn_), "This device");
  // Blankness decides the fallback, but a name that passes is returned with its spaces.
  put("cloud.sync.device_name", " Desk ");
  EXPECT_EQ(*get_device_display_name(conn_), " Desk ");
  put("cloud.sync.device_model", "M");
  EXPECT_EQ(*get_device_profile(conn_),
            (DeviceProfile{std::nullopt, " Desk ", std::nullopt, "M", std::nullopt}));
}

TEST_F(StateStoreTest, AccountKeysEndInTheAccountHash) {
  EXPECT_EQ(account_hash("webdav:me"), "a2d24b2f6f2fac319739ce4c");
  EXPECT_EQ(account_hash(" webdav:me\t"), "a2d24b2f6f2fac319739ce4c");
  EXPECT_EQ(*account_state_key("p.", "webdav:me"), "p.a2d24b2f6f2fac319739ce4c");
  auto blank = account_state_key("p.", "  ");
  ASSERT_FALSE(blank);
  EXPECT_EQ(blank.error().code, "account_key_required");
  ASSERT_TRUE(mark_remote_schema_current(conn_, "webdav:me"));
  ASSERT_TRUE(mark_file_backed_local_state_adopted(conn_, "webdav:me"));
  EXPECT_EQ(get("cloud.sync.remote_schema.a2d24b2f6f2fac319739ce4c"), "3");
  EXPECT_EQ(get("cloud.sync.file_backed_v3.local_state.a2d24b2f6f2fac319739ce4c"), "2");
}

TEST_F(StateStoreTest, WriterIdentityIsRenewedOnlyForAnotherMachine) {
  put("cloud.sync.device_stable_id", "m1");
  const AccountWriterIdentity first = *ensure_writer_identity(conn_, "webdav:me");
  EXPECT_TRUE(is_lower_uuid(first.writer_id));
  EXPECT_TRUE(is_lower_uuid(first.epoch));
  EXPECT_EQ(*ensure_writer_identity(conn_, " webdav:me "), first);
  EXPECT_EQ(get("cloud.sync.writer.a2d24b2f6f2fac319739ce4c.owner"), "m1");

  put("cloud.sync.device_stable_id", "m2");
  const AccountWriterIdentity renewed = *ensure_writer_identity(conn_, "webdav:me");
  EXPECT_NE(renewed.writer_id, first.writer_id);
  EXPECT_NE(renewed.epoch, first.epoch);
  EXPECT_EQ(get("cloud.sync.writer.a2d24b2f6f2fac319739ce4c.owner"), "m2");

  // The pattern needs a dot before "id", so `device_stable_id` stays and the owner still matches.
  // Only the writer id is made anew, and the epoch survives.
  exec("DELETE FROM cloud_sync_state WHERE key LIKE '%.id'");
  const AccountWriterIdentity new_id = *ensure_writer_identity(conn_, "webdav:me");
  EXPECT_NE(new_id.writer_id, renewed.writer_id);
  EXPECT_EQ(new_id.epoch, renewed.epoch);
  EXPECT_EQ(ensure_writer_identity(conn_, "").error().code, "account_key_required");
}

TEST_F(StateStoreTest, ProgressMarksCountOnlyForThisProcess) {
  EXPECT_FALSE(*account_progress_seen_this_session(conn_, "b1"));
  // A session value from another process must not count, even when no book is asked about.
  put("cloud.sync.account_progress.session", "an-earlier-process");
  EXPECT_FALSE(*account_progress_seen_this_session(conn_, std::nullopt));
  ASSERT_TRUE(mark_account_progress_session(conn_, " b1 "));
  EXPECT_TRUE(*account_progress_seen_this_session(conn_, "b1"));
  EXPECT_FALSE(*account_progress_seen_this_session(conn_, "b2"));
  // A blank book marks the session as a whole, so "b2", refused just above, now counts as seen.
  ASSERT_TRUE(mark_account_progress_session(conn_, "  "));
  EXPECT_TRUE(*account_progress_seen_this_session(conn_, "b2"));
  EXPECT_TRUE(*account_progress_seen_this_session(conn_, std::nullopt));
}

}  // namespace
}  // namespace bq::sync::local_state
