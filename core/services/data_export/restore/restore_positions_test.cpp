// Each device's place in each book goes through an export and a restore:
// into an empty library every place comes back with its device's name, and
// into a library that holds places of its own they merge by their clocks.
#include <gtest/gtest.h>
#include <unistd.h>

#include "core/services/data_export/data_export.h"
#include "core/services/data_export/restore/restore_archive.h"
#include "core/services/data_export/restore/restore_test_support.h"

namespace bq::services::data_export::restore {
namespace {

namespace fs = std::filesystem;
using testing::ArchiveOptions;
using testing::TestLibrary;
using testing::write_library_archive;

constexpr int64_t kNow = 1'700'000'000;

// Book, device, read time, place, percentage, times, status: the columns a
// restore must bring back as they were, and the status it gives them.
std::string places(TestLibrary& lib, const std::string& where = "true") {
  return lib.one(
      "SELECT group_concat(row, ' | ') FROM (SELECT book_uuid || ',' || device_uuid || ',' || "
      "last_read_at || ',' || quote(last_cfi) || ',' || quote(last_href) || ',' || "
      "quote(last_chapter_label) || ',' || quote(last_percentage) || ',' || updated_at || ',' || "
      "quote(deleted_at) || ',' || sync_status AS row FROM book_reading_positions WHERE " +
      where + " ORDER BY book_uuid, device_uuid)");
}
constexpr const char* kDevices =
    "SELECT group_concat(row, ' | ') FROM (SELECT device_uuid || ',' || device_name || ',' || "
    "sync_status AS row FROM cloud_devices ORDER BY device_uuid)";

class RestorePositionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "restore-positions-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
  }
  void TearDown() override { fs::remove_all(root_); }

  static void add_device(TestLibrary& lib, const std::string& uuid, const std::string& name) {
    lib.exec(
        "INSERT INTO cloud_devices (device_uuid, device_name, platform, created_at, "
        "updated_at, last_seen_at, sync_status, last_sync_error) VALUES ('" +
        uuid + "', '" + name + "', 'linux', 1, 1, 1, 'failed', 'boom')");
  }

  // Two books read on three devices, a place deleted on one, a fourth
  // device that holds no place, and a place of a book gone from the
  // library, all with synchronisation state the archive must not carry.
  void fill(TestLibrary& lib) {
    lib.add_book("a", "Alpha", 200, "alpha source");
    lib.add_book("b", "Beta", 200, "beta source");
    lib.add_book("gone", "Gone", 200, "gone source");
    for (const auto& [uuid, name] :
         std::vector<std::pair<std::string, std::string>>{{"dev-desk", "Desk"},
                                                          {"dev-phone", "Phone"},
                                                          {"dev-tablet", "Tablet"},
                                                          {"dev-idle", "Idle"}}) {
      add_device(lib, uuid, name);
    }
    lib.exec(
        "INSERT INTO book_reading_positions (book_uuid, device_uuid, last_read_at, last_cfi, "
        "last_href, last_chapter_label, last_percentage, updated_at, deleted_at, source, "
        "sync_status, last_synced_at, last_sync_error) VALUES "
        "('a', 'dev-desk', 110, 'epubcfi(/6/4)', 'ch1.xhtml', 'One', 0.25, 110, NULL, "
        "'local_stats', 'failed', 90, 'boom'),"
        "('a', 'dev-phone', 120, 'epubcfi(/6/8)', 'ch2.xhtml', 'Two', 0.5, 120, NULL, NULL, "
        "'synced', 120, NULL),"
        "('b', 'dev-phone', 130, NULL, 'b1.xhtml', NULL, NULL, 130, NULL, NULL, 'pending', NULL, "
        "NULL),"
        "('b', 'dev-tablet', 140, 'epubcfi(/6/2)', NULL, NULL, 0.75, 140, 150, NULL, 'synced', "
        "150, NULL),"
        "('a', 'dev-tablet', 145, 'epubcfi(/6/10)', 'ch3.xhtml', 'Three', 0.9, 145, NULL, NULL, "
        "'running', NULL, NULL),"
        "('gone', 'dev-idle', 160, 'epubcfi(/6/2)', NULL, NULL, 0.1, 160, NULL, NULL, 'synced', "
        "160, NULL)");
    lib.exec("DELETE FROM books WHERE uuid = 'gone'");
  }

  fs::path export_library(TestLibrary& lib, const std::string& name) {
    const fs::path target = root_ / name;
    auto exported = ::bq::data_export::export_app_data_archive(lib.conn(), lib.dir(), target, kNow);
    EXPECT_TRUE(exported) << exported.error().chain();
    return target;
  }

  Result<RestoreOutcome> restore(TestLibrary& lib, const fs::path& archive) {
    return restore_app_data_archive(lib.conn(), lib.dir(), archive, kNow, {});
  }

  fs::path root_;
};

TEST_F(RestorePositionsTest, EveryDevicesPlaceComesBackIntoAnEmptyLibrary) {
  TestLibrary source(root_ / "source");
  fill(source);
  ASSERT_EQ(source.one("SELECT COUNT(*) FROM book_reading_positions"), "5");
  const fs::path archive = export_library(source, "export.zip");

  TestLibrary target(root_ / "target");
  auto outcome = restore(target, archive);
  ASSERT_TRUE(outcome) << outcome.error().chain();
  // Every place as it was, to go out to the other devices at the next run;
  // a deletion, with no place here to delete, is not brought in, as a run
  // that pulls it does not.
  EXPECT_EQ(places(target),
            "a,dev-desk,110,'epubcfi(/6/4)','ch1.xhtml','One',0.25,110,NULL,pending | "
            "a,dev-phone,120,'epubcfi(/6/8)','ch2.xhtml','Two',0.5,120,NULL,pending | "
            "a,dev-tablet,145,'epubcfi(/6/10)','ch3.xhtml','Three',0.9,145,NULL,pending | "
            "b,dev-phone,130,NULL,'b1.xhtml',NULL,NULL,130,NULL,pending");
  EXPECT_EQ(target.one("SELECT COUNT(*) FROM book_reading_positions WHERE last_synced_at IS NOT "
                       "NULL OR last_sync_error IS NOT NULL"),
            "0");
  // The devices the places belong to, with their names, as synced: their
  // rows are theirs to publish. A device without a place stays behind.
  EXPECT_EQ(target.one(kDevices),
            "dev-desk,Desk,synced | dev-phone,Phone,synced | dev-tablet,Tablet,synced");
}

TEST_F(RestorePositionsTest, IntoALibraryWithPlacesOfItsOwnTheLaterClockWins) {
  TestLibrary source(root_ / "source");
  fill(source);
  const fs::path archive = export_library(source, "export.zip");
  TestLibrary target(root_ / "target");
  target.add_book("a", "Alpha", 200, "alpha source");
  target.add_book("b", "Beta", 200, "beta source");
  add_device(target, "dev-desk", "Desk renamed here");
  add_device(target, "dev-phone", "Phone");
  add_device(target, "dev-tablet", "Tablet");
  add_device(target, "dev-own", "Own");
  struct Case {
    const char* book;
    const char* device;
    const char* library_row;  // the library's values; none: no row
    const char* expected;
  };
  const Case cases[] = {
      // The library's place is later: it stays, with its status.
      {"a", "dev-desk", "210, 'epubcfi(/6/20)', NULL, NULL, 0.6, 210, NULL, 'synced'",
       "a,dev-desk,210,'epubcfi(/6/20)',NULL,NULL,0.6,210,NULL,synced"},
      // The archive's is later: it replaces the library's.
      {"a", "dev-phone", "100, 'epubcfi(/6/1)', NULL, NULL, 0.1, 100, NULL, 'synced'",
       "a,dev-phone,120,'epubcfi(/6/8)','ch2.xhtml','Two',0.5,120,NULL,pending"},
      // The same clock: the archive's, as every restore merge breaks ties.
      {"b", "dev-phone", "130, 'epubcfi(/6/99)', NULL, NULL, 0.2, 130, NULL, 'synced'",
       "b,dev-phone,130,NULL,'b1.xhtml',NULL,NULL,130,NULL,pending"},
      // The archive's deletion is later than the library's live place.
      {"b", "dev-tablet", "141, 'epubcfi(/6/3)', NULL, NULL, 0.8, 141, NULL, 'synced'",
       "b,dev-tablet,140,'epubcfi(/6/2)',NULL,NULL,0.75,140,150,synced"},
      // The library's deletion is later than the archive's place.
      {"a", "dev-tablet", "100, NULL, NULL, NULL, NULL, 100, 300, 'synced'",
       "a,dev-tablet,100,NULL,NULL,NULL,NULL,100,300,synced"},
      // Only the library has it.
      {"a", "dev-own", "400, 'epubcfi(/6/40)', NULL, NULL, 0.4, 400, NULL, 'pending'",
       "a,dev-own,400,'epubcfi(/6/40)',NULL,NULL,0.4,400,NULL,pending"},
  };
  for (const Case& c : cases) {
    target.exec(std::string("INSERT INTO book_reading_positions (book_uuid, device_uuid, "
                            "last_read_at, last_cfi, last_href, last_chapter_label, "
                            "last_percentage, updated_at, deleted_at, sync_status) VALUES ('") +
                c.book + "', '" + c.device + "', " + c.library_row + ")");
  }

  auto outcome = restore(target, archive);
  ASSERT_TRUE(outcome) << outcome.error().chain();
  for (const Case& c : cases) {
    EXPECT_EQ(places(target, std::string("book_uuid = '") + c.book + "' AND device_uuid = '" +
                                 c.device + "'"),
              c.expected)
        << c.book << " " << c.device;
  }
  // A device the library knows keeps its row; none is added beside them.
  EXPECT_EQ(target.one(kDevices),
            "dev-desk,Desk renamed here,failed | dev-own,Own,failed | dev-phone,Phone,failed | "
            "dev-tablet,Tablet,failed");

  // A second restore of the same archive changes nothing.
  const std::string merged = places(target);
  ASSERT_TRUE(restore(target, archive));
  EXPECT_EQ(places(target), merged);
}

TEST_F(RestorePositionsTest, AHostileArchivesPlacesNeitherPublishADeviceNorStoreBadValues) {
  TestLibrary source(root_ / "source");
  source.add_book("a", "Alpha", 200, "alpha source");
  source.add_book("b", "Beta", 200, "beta source");
  ArchiveOptions options;
  // The archive's device rows ask to be published from here, its places
  // hold values of the wrong kinds and a percentage far out of range.
  options.snapshot_sql =
      "PRAGMA foreign_keys = OFF;"
      "INSERT INTO cloud_devices (device_uuid, device_name, created_at, updated_at, "
      "last_seen_at, sync_status) VALUES ('dev-x', 'X', 1, 1, 1, 'pending');"
      "INSERT INTO book_reading_positions (book_uuid, device_uuid, last_read_at, last_cfi, "
      "last_href, last_chapter_label, last_percentage, updated_at, deleted_at, source, "
      "sync_status) VALUES "
      "('a', 'dev-x', 100, x'00ff', x'2f2f', 'One', 7.5, 100, NULL, x'01', 'synced'),"
      "('b', 'dev-x', 'soon', 'epubcfi(/6/2)', NULL, NULL, 'half', 100, NULL, NULL, 'synced');";
  const fs::path archive = write_library_archive(source, root_ / "hostile.zip", options);

  TestLibrary target(root_ / "target");
  auto outcome = restore(target, archive);
  ASSERT_TRUE(outcome) << outcome.error().chain();
  EXPECT_EQ(target.one(kDevices), "dev-x,X,synced");
  // Only the place whose key and times are of their kinds comes in, with
  // what is not text left out and its percentage brought into range.
  EXPECT_EQ(places(target), "a,dev-x,100,NULL,NULL,'One',1.0,100,NULL,pending");
  EXPECT_EQ(target.one("SELECT quote(source) FROM book_reading_positions"), "NULL");
}

}  // namespace
}  // namespace bq::services::data_export::restore
