#include "core/sync/local_state/covers/cover_selections.h"

#include <gtest/gtest.h>

#include <limits>

#include "core/sync/local_state/covers/cover_scheduling.h"
#include "core/sync/local_state/local_state_test_support.h"

namespace bq::sync::local_state {
namespace {

using test_support::LocalStateTest;

constexpr std::string_view kAccount = "webdav:device-account";

class CoverStateTest : public LocalStateTest {
 protected:
  void SetUp() override {
    LocalStateTest::SetUp();
    configure_sync_provider();
    exec("INSERT OR REPLACE INTO settings(key, value) VALUES('cloud.sync.enabled', '1')");
  }
  std::string selection(std::string_view book) {
    return text(fmt::format("SELECT selection_json FROM book_cover_selections WHERE book_uuid='{}'",
                            book))
        .value_or("");
  }
};

TEST_F(CoverStateTest, SelectionFollowsTheBookRow) {
  struct Case {
    const char* name;
    const char* columns;
    const char* expected;
  };
  const Case cases[] = {
      {"generated wins over a path", "'c.jpg', NULL, NULL, 'generated'",
       R"({"version":1,"mode":"generated","source":"generated","object":null})"},
      {"no path", "NULL, NULL, NULL, 'native'",
       R"({"version":1,"mode":"none","source":"none","object":null})"},
      {"manual, mime and digest missing", "'c.jpg', NULL, NULL, 'manual'",
       R"({"version":1,"mode":"image","source":"manual","object":{"sha256":"","mime":"image/jpeg","size_bytes":0,"cloud_path":""}})"},
      {"native", "'c.png', 'ab', 'image/png', 'embedded'",
       R"({"version":1,"mode":"image","source":"native","object":{"sha256":"ab","mime":"image/png","size_bytes":0,"cloud_path":""}})"},
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string book = fmt::format("b{}", n++);
    exec(
        fmt::format("INSERT INTO books(uuid, title, cover_path, cover_sha256, cover_mime, "
                    "cover_source_type) VALUES('{}', 't', {})",
                    book, c.columns));
    ASSERT_TRUE(save_book_cover_selection(conn_, book, 0)) << c.name;
    EXPECT_EQ(selection(book), c.expected) << c.name;
    EXPECT_EQ(integer(fmt::format("SELECT COUNT(*) FROM cloud_book_cover_receipts WHERE "
                                  "account_key='{}' AND book_uuid='{}' AND pending=1",
                                  kAccount, book)),
              1)
        << c.name;
  }
}

TEST_F(CoverStateTest, UnchangedCoverKeepsVersionAndReceipts) {
  exec(
      "INSERT INTO books(uuid, title, cover_path, cover_sha256, cover_mime) "
      "VALUES('b', 't', 'c.png', 'ab', 'image/png')");
  ASSERT_TRUE(save_book_cover_selection(conn_, "b", 7));
  exec("UPDATE cloud_book_cover_receipts SET pending=0, attempt_count=3");
  ASSERT_TRUE(save_book_cover_selection(conn_, "b", 9));
  EXPECT_NE(selection("b").find("\"version\":7"), std::string::npos);
  EXPECT_EQ(integer("SELECT attempt_count FROM cloud_book_cover_receipts"), 3);

  // A changed cover with a lower hint gets the stored version plus one and
  // resets every account's receipt.
  exec("UPDATE books SET cover_sha256='cd'");
  ASSERT_TRUE(save_book_cover_selection(conn_, "b", 2));
  EXPECT_NE(selection("b").find("\"version\":8"), std::string::npos);
  EXPECT_EQ(integer("SELECT pending + attempt_count * 10 FROM cloud_book_cover_receipts"), 1);
}

TEST_F(CoverStateTest, LocalOnlyBookGetsNoReceipt) {
  exec("INSERT INTO books(uuid, title, cover_path) VALUES('b', 't', 'c.jpg')");
  exec("INSERT INTO local_only_books(book_uuid) VALUES('b')");
  ASSERT_TRUE(save_book_cover_selection(conn_, "b", 1));
  EXPECT_EQ(integer("SELECT COUNT(*) FROM cloud_book_cover_receipts"), 0);
}

TEST(CoverImageTypes, SniffAndCheck) {
  const std::string png("\x89PNG\r\n\x1a\n", 8);
  EXPECT_EQ(sniff_image_mime(png), "image/png");
  EXPECT_EQ(sniff_image_mime(png.substr(0, 5)), std::nullopt);
  EXPECT_EQ(sniff_image_mime("\xFF\xD8\xFF"), "image/jpeg");
  EXPECT_EQ(sniff_image_mime("RIFF1234WEBP"), "image/webp");
  EXPECT_TRUE(check_image_mime("GIF89a...", "image/gif"));
  EXPECT_FALSE(check_image_mime("GIF89a...", "image/png"));
}

TEST(CoverRecords, ValidationAndOwnership) {
  const std::string sha(64, 'a');
  records::CloudBookCover image{
      3, records::CloudCoverMode::Image, "manual",
      records::CloudCoverObject{sha, "image/png", 10, "Brindlequay/v3/objects/covers/b-1/" + sha}};
  EXPECT_TRUE(check_cover_object_owner("b.1", image));
  EXPECT_EQ(check_cover_object_owner("b2", image).error().message,
            "cover object is not owned by this book");
  struct Case {
    const char* name;
    records::CloudBookCover cover;
    const char* message;
  };
  auto with = [&](auto change) {
    auto c = image;
    change(c);
    return c;
  };
  const Case cases[] = {
      {"version", with([](auto& c) { c.version = 0; }), "invalid cover version"},
      {"none with source", with([](auto& c) {
         c.mode = records::CloudCoverMode::None;
         c.object.reset();
       }),
       "invalid empty cover source"},
      {"image without object", with([](auto& c) { c.object.reset(); }),
       "cover mode/object mismatch"},
      {"hash", with([](auto& c) { c.object->sha256 = "AB"; }), "invalid cover hash"},
      {"size", with([](auto& c) { c.object->size_bytes = kMaxCoverImageBytes + 1; }),
       "invalid cover size"},
      {"path", with([](auto& c) { c.object->cloud_path = "elsewhere/x"; }),
       "invalid cover object path"},
  };
  for (const Case& c : cases) {
    auto status = validate_cloud_book_cover(c.cover);
    ASSERT_FALSE(status) << c.name;
    EXPECT_EQ(status.error().message, c.message) << c.name;
  }
}

TEST_F(CoverStateTest, FailedReceiptIsBroughtToSixtySecondsAndIntentScheduled) {
  exec("INSERT INTO books(uuid, title) VALUES('b', 't')");
  exec(
      "INSERT INTO cloud_book_cover_receipts(account_key, book_uuid, next_attempt_at, "
      "last_error) VALUES('webdav:device-account', 'b', 1300, 'cover_transfer_failed')");
  ASSERT_TRUE(schedule_cover_transfer(conn_, kAccount, 1000));
  EXPECT_EQ(integer("SELECT next_attempt_at FROM cloud_book_cover_receipts"), 1060);
  EXPECT_EQ(integer("SELECT earliest_at FROM cloud_sync_intents WHERE reason='cover_transfer' "
                    "AND status='pending'"),
            1060);
  // Brought forward, never back.
  exec("UPDATE cloud_book_cover_receipts SET next_attempt_at=1010");
  ASSERT_TRUE(schedule_cover_transfer(conn_, kAccount, 1000));
  exec("UPDATE cloud_book_cover_receipts SET next_attempt_at=1050");
  ASSERT_TRUE(schedule_cover_transfer(conn_, kAccount, 1000));
  EXPECT_EQ(integer("SELECT earliest_at FROM cloud_sync_intents WHERE reason='cover_transfer'"),
            1010);
  EXPECT_EQ(integer("SELECT COUNT(*) FROM cloud_sync_intents"), 1);
}

// Covers an earlier version refused as unusable (SVG covers among them,
// which are now sent as the picture they draw) are tried once more, once.
TEST_F(CoverStateTest, CoversRefusedAsUnusableBeforeAreTriedOnceMore) {
  exec("INSERT INTO books(uuid, title) VALUES('b', 't')");
  exec(
      fmt::format("INSERT INTO cloud_book_cover_receipts(account_key, book_uuid, next_attempt_at, "
                  "last_error) VALUES('webdav:device-account', 'b', {}, 'cover_invalid_image')",
                  std::numeric_limits<int64_t>::max()));
  ASSERT_TRUE(schedule_cover_transfer(conn_, kAccount, 1000));
  EXPECT_EQ(integer("SELECT next_attempt_at FROM cloud_book_cover_receipts"), 1000);
  EXPECT_EQ(integer("SELECT earliest_at FROM cloud_sync_intents WHERE reason='cover_transfer'"),
            1000);
  // Refused again, it stays refused.
  exec("DELETE FROM cloud_sync_intents");
  exec(fmt::format("UPDATE cloud_book_cover_receipts SET next_attempt_at={}",
                   std::numeric_limits<int64_t>::max()));
  ASSERT_TRUE(schedule_cover_transfer(conn_, kAccount, 2000));
  EXPECT_EQ(integer("SELECT next_attempt_at FROM cloud_book_cover_receipts"),
            std::numeric_limits<int64_t>::max());
}

TEST_F(CoverStateTest, SchedulingNeedsWorkTheCurrentAccountAndSyncOn) {
  exec("INSERT INTO books(uuid, title) VALUES('b', 't')");
  ASSERT_TRUE(schedule_cover_transfer(conn_, kAccount, 1000));  // nothing pending
  exec(
      "INSERT INTO cloud_book_cover_receipts(account_key, book_uuid) "
      "VALUES('webdav:device-account', 'b')");
  ASSERT_TRUE(schedule_cover_transfer(conn_, "s3:device-account", 1000));
  exec("UPDATE settings SET value='0' WHERE key='cloud.sync.enabled'");
  ASSERT_TRUE(schedule_cover_transfer(conn_, kAccount, 1000));
  EXPECT_EQ(integer("SELECT COUNT(*) FROM cloud_sync_intents"), 0);

  // A pending bootstrap makes the step due now, even without receipts.
  exec("UPDATE settings SET value='1' WHERE key='cloud.sync.enabled'");
  exec("DELETE FROM cloud_book_cover_receipts");
  exec(
      "INSERT INTO brindlequay_data_migrations(migration_key, completed_at) "
      "VALUES('cover-observed:webdav:device-account', 1)");
  ASSERT_TRUE(schedule_cover_transfer(conn_, kAccount, 1000));
  EXPECT_EQ(integer("SELECT earliest_at FROM cloud_sync_intents WHERE reason='cover_transfer'"),
            1000);
}

TEST_F(CoverStateTest, BootstrapRunsInBatchesOfThirtyTwo) {
  for (int i = 0; i < 70; ++i) {
    exec(
        fmt::format("INSERT INTO books(uuid, title, cover_path, updated_at) "
                    "VALUES('b{:02}', 't', 'c.jpg', {})",
                    i, i == 0 ? 99999 : 5));
  }
  exec("INSERT INTO books(uuid, title) VALUES('plain', 't')");
  const int64_t expected[] = {32, 64, 70};
  for (int call = 0; call < 3; ++call) {
    ASSERT_TRUE(bootstrap_cover_receipts(conn_, 500));
    EXPECT_EQ(integer("SELECT COUNT(*) FROM cloud_book_cover_receipts"), expected[call]);
    EXPECT_EQ(integer("SELECT COUNT(*) FROM brindlequay_data_migrations WHERE "
                      "migration_key='cover-bootstrap-complete:webdav:device-account'"),
              call == 2 ? 1 : 0);
  }
  // A book changed "in the future" gets now as its version.
  EXPECT_NE(selection("b00").find("\"version\":500"), std::string::npos);
  EXPECT_NE(selection("b01").find("\"version\":5,"), std::string::npos);
}

records::CloudBookCover remote_image(std::string_view book, int64_t version, char digit,
                                     std::string_view source = "native") {
  const std::string sha(64, digit);
  return records::CloudBookCover{
      version, records::CloudCoverMode::Image, std::string(source),
      records::CloudCoverObject{sha, "image/png", 10,
                                fmt::format("Brindlequay/v3/objects/covers/{}/{}", book, sha)}};
}

TEST_F(CoverStateTest, ARemoteCoverIsAdoptedPublishedOrAnsweredWithARepublish) {
  exec("INSERT INTO books(uuid, title) VALUES('b', 't')");
  const auto r2 = remote_image("b", 2, 'a');
  ASSERT_TRUE(record_remote_cover(conn_, "b", r2, 100));
  EXPECT_EQ(selection("b"), cloud_book_cover_to_json(r2));
  EXPECT_EQ(integer("SELECT local_applied FROM book_cover_selections"), 0);
  EXPECT_EQ(text("SELECT published_json FROM cloud_book_cover_receipts"),
            cloud_book_cover_to_json(r2));
  EXPECT_EQ(integer("SELECT pending FROM cloud_book_cover_receipts"), 1);
  EXPECT_EQ(integer("SELECT COUNT(*) FROM cloud_sync_queue"), 0);

  // An older record than the one published here: published stays, the
  // book's record goes out again, the selection keeps the newer cover.
  ASSERT_TRUE(record_remote_cover(conn_, "b", remote_image("b", 1, 'c'), 100));
  EXPECT_EQ(text("SELECT published_json FROM cloud_book_cover_receipts"),
            cloud_book_cover_to_json(r2));
  EXPECT_EQ(selection("b"), cloud_book_cover_to_json(r2));
  EXPECT_EQ(integer("SELECT COUNT(*) FROM cloud_sync_queue WHERE entity_uuid='b'"), 1);

  // A cover of another book's folder is refused and nothing changes.
  auto foreign = record_remote_cover(conn_, "b", remote_image("other", 5, 'd'), 100);
  ASSERT_FALSE(foreign);
  EXPECT_EQ(foreign.error().message, "cover object is not owned by this book");
  EXPECT_EQ(selection("b"), cloud_book_cover_to_json(r2));
}

// Another device's record naming the image this device holds: while this
// device has not stored the image on the account since it took up the
// account's history (no receipt, as after the server's folder was emptied,
// or one still waiting), the image stays to be sent, where the record
// settled it and the image never reached the server again; once its upload
// was recorded, the record changes nothing.
TEST_F(CoverStateTest, AnotherDevicesRecordOfThisDevicesImageDoesNotSendTheImage) {
  const auto chosen = remote_image("b", 7, 'a', "manual");
  struct Case {
    const char* name;
    std::optional<int> receipt_pending;
    int pending;
  };
  const Case cases[] = {
      {"no receipt yet", std::nullopt, 1},
      {"its upload waiting", 1, 1},
      {"its upload recorded", 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    exec(
        "DELETE FROM books; DELETE FROM book_cover_selections; DELETE FROM "
        "cloud_book_cover_receipts; DELETE FROM cloud_sync_queue");
    exec("INSERT INTO books(uuid, title) VALUES('b', 't')");
    exec(fmt::format(
        "INSERT INTO book_cover_selections(book_uuid, selection_json, local_path, local_applied) "
        "VALUES('b', '{}', 'covers/b.png', 1)",
        cloud_book_cover_to_json(chosen)));
    if (c.receipt_pending) {
      exec(fmt::format(
          "INSERT INTO cloud_book_cover_receipts(account_key, book_uuid, published_json, pending) "
          "VALUES('{}', 'b', {}, {})",
          kAccount, *c.receipt_pending ? "NULL" : "'" + cloud_book_cover_to_json(chosen) + "'",
          *c.receipt_pending));
    }
    ASSERT_TRUE(record_remote_cover(conn_, "b", chosen, 100));
    EXPECT_EQ(integer("SELECT pending FROM cloud_book_cover_receipts"), c.pending);
  }
}

// A cover this device took from the account and has not yet downloaded
// stays only while the account still carries it: once the account's
// history was replaced (its folder emptied or put back, the receipts
// started afresh) and its record names an older cover, this device can
// neither download the taken one (the account no longer names it) nor send
// it (it holds no image of it), and it kept it as its choice for good, its
// transfer failing in every run, while every other device showed the
// account's cover. It takes the account's cover then; its own image, or a
// taken one the account still carries, stays and is sent again.
TEST_F(CoverStateTest, ATakenCoverTheAccountNoLongerCarriesGivesWayToTheAccounts) {
  const auto taken = remote_image("b", 1799108940, 'a', "manual");
  const records::CloudBookCover account{1799108923, records::CloudCoverMode::Generated, "generated",
                                        std::nullopt};
  const records::CloudBookCover older{1799108900, records::CloudCoverMode::None, "none",
                                      std::nullopt};
  struct Case {
    const char* name;
    const char* local_path;  // NULL: taken from the account, not yet downloaded
    int local_applied;
    std::optional<records::CloudBookCover> published;  // none: the receipts started afresh
    records::CloudBookCover record;
    std::optional<records::CloudBookCover> chosen;  // none: the taken cover stays
    int queued;                                     // the book's record sent again
  };
  const Case cases[] = {
      {"taken, the receipts started afresh", nullptr, 0, std::nullopt, account, account, 0},
      // The account's cover published here since, and a record older
      // still: the published one, which this device can download.
      {"taken, the account's cover published since", nullptr, 0, account, older, account, 1},
      {"taken, still published here", nullptr, 0, taken, account, std::nullopt, 1},
      {"this device's own image", "covers/b.png", 1, std::nullopt, account, std::nullopt, 0},
      {"taken and downloaded", "covers/b.png", 1, taken, account, std::nullopt, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    exec(
        "DELETE FROM books; DELETE FROM book_cover_selections; DELETE FROM "
        "cloud_book_cover_receipts; DELETE FROM cloud_sync_queue");
    exec("INSERT INTO books(uuid, title, cover_source_type) VALUES('b', 't', 'generated')");
    exec(fmt::format(
        "INSERT INTO book_cover_selections(book_uuid, selection_json, local_path, local_applied) "
        "VALUES('b', '{}', {}, {})",
        cloud_book_cover_to_json(taken),
        c.local_path ? fmt::format("'{}'", c.local_path) : std::string("NULL"), c.local_applied));
    exec(fmt::format(
        "INSERT INTO cloud_book_cover_receipts(account_key, book_uuid, published_json, pending, "
        "attempt_count, last_error) VALUES('{}', 'b', {}, 1, 4, 'cover_transfer_failed')",
        kAccount,
        c.published ? "'" + cloud_book_cover_to_json(*c.published) + "'" : std::string("NULL")));
    ASSERT_TRUE(record_remote_cover(conn_, "b", c.record, 100));
    EXPECT_EQ(selection("b"), cloud_book_cover_to_json(c.chosen.value_or(taken)));
    EXPECT_EQ(integer("SELECT COUNT(*) FROM cloud_sync_queue WHERE entity_uuid='b'"), c.queued);
    if (!c.chosen) continue;
    // The account's cover waits to be applied here, its transfer afresh:
    // published and chosen alike, it is downloaded.
    EXPECT_EQ(integer("SELECT local_applied FROM book_cover_selections"), 0);
    EXPECT_EQ(text("SELECT published_json FROM cloud_book_cover_receipts"),
              cloud_book_cover_to_json(*c.chosen));
    EXPECT_EQ(integer("SELECT pending * 10 + attempt_count FROM cloud_book_cover_receipts"), 10);
  }
}

TEST_F(CoverStateTest, ALocalManualCoverOutranksARemoteNativeOne) {
  exec(
      "INSERT INTO books(uuid, title, cover_path, cover_sha256, cover_mime, cover_source_type) "
      "VALUES('b', 't', 'covers/m.png', 'ee', 'image/png', 'manual')");
  ASSERT_TRUE(record_remote_cover(conn_, "b", remote_image("b", 4, 'a'), 100));
  const auto kept = read_cover_selection(conn_, "b");
  ASSERT_TRUE(kept && *kept);
  EXPECT_EQ((*kept)->cover.source, "manual");
  EXPECT_EQ((*kept)->cover.version, 5);
  EXPECT_EQ((*kept)->local_path, "covers/m.png");
  EXPECT_EQ(integer("SELECT pending FROM cloud_book_cover_receipts"), 1);
}

}  // namespace
}  // namespace bq::sync::local_state
