/*
 * Runs the synchronisation step with an SQLite file and picture files in a temporary directory,
 * and a map standing in for the remote storage. A test first stores pictures and writes the
 * setting, then calls `sync()` and compares the upload rows, the setting, the files and the number
 * of uploads. The outcome is steered through the switches of `store_` and through `key_`, which
 * the callbacks read at each call, so a change made in the middle of a run takes effect at once.
 */
#include "core/services/covers/default_cover_sync.h"

#include <gtest/gtest.h>

#include <map>

#include "core/db/rows/settings/settings_rows.h"
#include "core/db/schema.h"
#include "core/services/covers/cover_test_support.h"
#include "core/services/covers/default_cover_images.h"

namespace bq::covers {
namespace {

namespace fs = std::filesystem;
using test_support::TempDir;

// The storage in memory: objects by remote path.
class MemoryStore : public CoverObjectStore {
 public:
  // The hook runs before the object is put into the map, so a test can change shared state while
  // an upload is under way. The path is built from the digest, so uploading the same picture twice
  // fills one entry.
  Result<Stored> put_cover_object(std::string_view, const Source& source) override {
    ++puts;
    if (on_put) on_put();
    const std::string path = "Brindlequay/v3/objects/covers/" + source.sha256 + ".jpg";
    objects[path] = test_support::read_file(source.path);
    return Stored{path, confirm_puts};
  }
  Status download_cover_object(const Object& object, const fs::path& destination) override {
    auto it = objects.find(object.cloud_path);
    if (it == objects.end()) return fail("cloud cover object not visible");
    // `short_by` must not exceed the object's size: the unsigned subtraction would wrap to a huge
    // count and `substr` would hand out the whole object instead of a shortened one.
    test_support::write_file(destination, it->second.substr(0, it->second.size() - short_by));
    return {};
  }
  int storage_layout_kind() const override { return layout_kind; }
  // Looks only at the map, whatever `confirm_puts` says. An upload reported as unconfirmed can
  // therefore still be found here.
  Result<bool> cover_object_exists(std::string_view cloud_path) override {
    return objects.count(std::string(cloud_path)) > 0;
  }

  std::map<std::string, std::string> objects;
  int puts = 0;
  // What an upload claims about itself; the object is kept in the map either way.
  bool confirm_puts = true;
  int layout_kind = 1;
  size_t short_by = 0;
  std::function<void()> on_put;
};

class DefaultCoverSyncTest : public ::testing::Test {
 protected:
  void SetUp() override {
    conn_ = std::move(*db::Connection::open(dir_.path() / "data.db"));
    // SQLite then does not wait for the disk at each commit, which costs only durability that a
    // test database does not need.
    ASSERT_TRUE(conn_.exec("PRAGMA synchronous = OFF"));
    ASSERT_TRUE(db::initialize_library_schema(conn_));
    // No lock is taken: the tests use the one connection from a single thread.
    database_ = [this](const std::function<Status(db::Connection&)>& body) { return body(conn_); };
    account_ = [this](db::Connection&) -> Result<std::optional<std::string>> { return key_; };
  }
  // The width decides the picture's bytes, so tests pass different widths (30, 50, 70) to get
  // pictures with different digests. The local file exists afterwards; a test that needs it
  // missing has to remove it.
  domain::DefaultCoverImage stored_picture(uint32_t w) {
    const std::string png = test_support::png_bytes(w, 40);
    return *store_default_cover_image(
        dir_.path(), {reinterpret_cast<const uint8_t*>(png.data()), png.size()}, "p.png");
  }
  // Replaces the whole setting, stamped 5, which is earlier than the time 100 that `sync()`
  // passes.
  void set_images(const std::vector<domain::DefaultCoverImage>& images) {
    domain::DefaultCoverSettings s;
    s.mode = "custom";
    s.images = images;
    auto stmt = conn_.prepare(
        "INSERT OR REPLACE INTO settings (key, value, updated_at) VALUES (?1, ?2, 5)");
    stmt->bind_all(db::kDefaultCoverSettingKey, domain::encode_default_cover_preferences(s));
    ASSERT_TRUE(stmt->run());
  }
  // Dereferences the row unchecked, so `set_images` must have run before.
  domain::DefaultCoverSettings settings() {
    auto row = db::read_setting_row(conn_, db::kDefaultCoverSettingKey);
    return *domain::parse_default_cover_preferences((*row)->value);
  }
  auto sync() { return sync_default_cover_images(dir_.path(), database_, account_, store_, 100); }
  // `where` is pasted into the SQL text, and the default "1" counts the rows of all accounts. The
  // fallback of -1 cannot be mistaken for a real count.
  int64_t rows(const std::string& where = "1") {
    return db::query_optional<int64_t>(
               conn_, "SELECT COUNT(*) FROM default_cover_asset_uploads WHERE " + where,
               &db::Statement::integer)
        .value()
        .value_or(-1);
  }

  TempDir dir_;
  db::Connection conn_;
  LockedDatabase database_;
  AccountKeyReader account_;
  std::optional<std::string> key_ = std::string("webdav:me");
  MemoryStore store_;
};

TEST_F(DefaultCoverSyncTest, WithoutAnAccountNothingHappens) {
  key_.reset();
  set_images({stored_picture(30)});
  auto changes = sync();
  ASSERT_TRUE(changes);
  EXPECT_TRUE(changes->settings.empty());
  EXPECT_EQ(store_.puts, 0);
  // Without an account an empty list counts as synced, while one listed picture is enough to hold
  // the setting back.
  EXPECT_TRUE(default_cover_images_synced(conn_, "{\"images\":[]}", std::nullopt).value());
  const std::string listed = domain::encode_default_cover_preferences(settings());
  EXPECT_FALSE(default_cover_images_synced(conn_, listed, std::nullopt).value());
}

TEST_F(DefaultCoverSyncTest, ALocalPictureIsUploadedConfirmedAndWrittenIntoTheSetting) {
  const auto picture = stored_picture(30);
  set_images({picture});
  const std::string before = domain::encode_default_cover_preferences(settings());
  EXPECT_FALSE(default_cover_images_synced(conn_, before, key_).value());
  auto changes = sync();
  ASSERT_TRUE(changes) << changes.error().display();
  EXPECT_EQ(store_.puts, 1);
  EXPECT_EQ(rows("confirmed = 1"), 1);
  const auto after = settings();
  EXPECT_EQ(after.images[0].cloud_path, "Brindlequay/v3/objects/covers/" + picture.sha256 + ".jpg");
  ASSERT_EQ(changes->settings.size(), 1u);
  EXPECT_EQ(changes->settings[0].key, db::kDefaultCoverSettingKey);
  EXPECT_TRUE(
      default_cover_images_synced(conn_, domain::encode_default_cover_preferences(after), key_)
          .value());
  // A second run has nothing to do.
  auto again = sync();
  ASSERT_TRUE(again);
  // The count is still the 1 of the first run: a confirmed copy is not uploaded again.
  EXPECT_EQ(store_.puts, 1);
  EXPECT_TRUE(again->settings.empty());
}

TEST_F(DefaultCoverSyncTest, AnUnconfirmedUploadIsCheckedOnTheNextRun) {
  // The upload reports no confirmation although the object lands in the map, so the row can become
  // confirmed only by asking whether the object exists.
  store_.confirm_puts = false;
  set_images({stored_picture(30)});
  ASSERT_TRUE(sync());
  EXPECT_EQ(rows("confirmed = 1"), 1);  // seen to exist right after the write
  // Emptying the map makes that question answer no, and the row is set back by hand so that the
  // next run has something to check.
  store_.objects.clear();
  ASSERT_TRUE(conn_.exec("UPDATE default_cover_asset_uploads SET confirmed = 0"));
  ASSERT_TRUE(sync());
  EXPECT_EQ(rows("confirmed = 0"), 1);  // not visible: stays unconfirmed
}

TEST_F(DefaultCoverSyncTest, MissingPicturesAreDownloadedOrReportedWhileTheOthersGoOn) {
  const auto here = stored_picture(30);
  const auto remote = stored_picture(50);
  // The picture is first stored locally to get its true digest and size, then its bytes are moved
  // to the remote map and the local file is removed.
  const fs::path remote_file = default_cover_image_path(dir_.path(), remote.sha256);
  auto placed = remote;
  placed.cloud_path = "Brindlequay/v3/objects/covers/" + remote.sha256 + ".jpg";
  store_.objects[placed.cloud_path] = test_support::read_file(remote_file);
  fs::remove(remote_file);
  auto lost = stored_picture(70);
  fs::remove(default_cover_image_path(dir_.path(), lost.sha256));
  // The picture that has neither a file nor a remote path comes first, so the two after it are
  // handled only if its failure does not end the step.
  set_images({lost, placed, here});

  auto result = sync();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().display(), "default cover image not available");
  EXPECT_TRUE(fs::is_regular_file(remote_file));
  // One row for the downloaded picture and one for the uploaded one; the lost picture has none.
  EXPECT_EQ(rows("confirmed = 1"), 2);
  EXPECT_FALSE(result.error().changes.settings.empty());
}

TEST_F(DefaultCoverSyncTest, AShortDownloadLeavesNoFile) {
  auto remote = stored_picture(50);
  const fs::path file = default_cover_image_path(dir_.path(), remote.sha256);
  remote.cloud_path = "Brindlequay/v3/objects/covers/x.jpg";
  store_.objects[remote.cloud_path] = test_support::read_file(file);
  fs::remove(file);
  // One byte too few arrives although the download itself reports success, so the fault shows only
  // when the file is checked against the listed picture.
  store_.short_by = 1;
  set_images({remote});
  auto result = sync();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().display(), "default cover image integrity mismatch");
  EXPECT_FALSE(fs::exists(file));
  // A partial file must not stay behind under a temporary name either.
  for (const auto& e : fs::directory_iterator(file.parent_path())) {
    EXPECT_FALSE(e.path().filename().string().starts_with(".tmp"));
  }
}

TEST_F(DefaultCoverSyncTest, AnAccountSwitchDuringTheUploadWritesNoRow) {
  set_images({stored_picture(30)});
  // The key changes inside the upload, after the run began under the first account. Recording the
  // copy then would credit an account with an object sent for another, so `rows()` counts without
  // a filter to cover both keys.
  store_.on_put = [this] { key_ = std::string("other:account"); };
  auto result = sync();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().display(), "default cover account changed");
  EXPECT_EQ(rows(), 0);
}

TEST_F(DefaultCoverSyncTest, ARemotePathOfAnotherLayoutIsNotReused) {
  auto picture = stored_picture(30);
  picture.cloud_path = "Documents/Brindlequay/covers/" + picture.sha256 + ".jpg";
  // The object does exist at the old path, so only the path's layout can be the reason for the new
  // upload.
  store_.objects[picture.cloud_path] = "x";
  set_images({picture});
  ASSERT_TRUE(sync());
  EXPECT_EQ(store_.puts, 1);
  EXPECT_EQ(settings().images[0].cloud_path,
            "Brindlequay/v3/objects/covers/" + picture.sha256 + ".jpg");
}

TEST_F(DefaultCoverSyncTest, TheGateWantsTheConfirmedRowAndTheSamePathInTheSetting) {
  auto picture = stored_picture(30);
  // The values go in by column order: account, digest, remote path, confirmed. This row stays the
  // same for both checks below; only the path in the setting text differs.
  ASSERT_TRUE(conn_.exec("INSERT INTO default_cover_asset_uploads VALUES ('webdav:me', '" +
                         picture.sha256 + "', 'Brindlequay/v3/objects/covers/a.jpg', 1)"));
  domain::DefaultCoverSettings s;
  s.images = {picture};
  EXPECT_FALSE(default_cover_images_synced(conn_, domain::encode_default_cover_preferences(s), key_)
                   .value());
  s.images[0].cloud_path = "Brindlequay/v3/objects/covers/a.jpg";
  EXPECT_TRUE(default_cover_images_synced(conn_, domain::encode_default_cover_preferences(s), key_)
                  .value());
}

}  // namespace
}  // namespace bq::covers
