// Two data directories sharing one memory store: font files and covers
// travel from A to B through the host operations of a run.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <limits>

#include "core/services/cloud_sync/covers/remote_cover_apply.h"
#include "core/services/cloud_sync/covers/upload_source.h"
#include "core/services/cloud_sync/scan/sync_pass_test_support.h"
#include "core/sync/apply/catalog_apply.h"
#include "core/sync/local_state/covers/cover_selections.h"
#include "core/sync/storage/memory_provider.h"
#include "core/utils/files.h"
#include "core/utils/sha256.h"
#include "testing/sync_recording_env.h"

namespace bq::cloud_sync {
namespace {

namespace fs = std::filesystem;
using testing::Device;
using testing::kAccount;

// Binary mode keeps the bytes as given on platforms that translate line ends; sizes and hashes are
// compared later and would not match otherwise. An existing file is replaced.
void write_file(const fs::path& path, std::string_view bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

// A missing file gives an empty string, so a comparison with expected content fails plainly
// instead of throwing.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Rows are set up by SQL in the state an import or a pull leaves them, then the host's transfer
// methods act on them. `a_` is the device that publishes and `b_` the one that receives; both work
// on the same store, so what A uploads is there for B.
class TransferTest : public testing::TwoDevicesInMemory {
 protected:
  // A font row; `file` is written under UserFonts when given.
  void add_font(Device& d, std::string_view uuid, std::string_view stored, std::string_view sha,
                int64_t size, std::optional<std::string_view> file,
                std::string_view extra_cols = "", std::string_view extra_vals = "") {
    if (file) write_file(d.dir / "UserFonts" / std::string(stored), *file);
    // `extra_cols` and `extra_vals` are spliced in as they are, so each has to begin with a comma
    // and both must name the same number of columns. `updated_at` is 1 for "f1" and 2 for other
    // fonts, which gives the batch test a known first font.
    d.exec(fmt::format(
        "INSERT INTO user_fonts(uuid, original_filename, stored_filename, display_name, "
        "file_extension, file_size, imported_at, sha256, created_at, updated_at{}) VALUES('{}', "
        "'{}', '{}', '{}', 'ttf', {}, 1, '{}', 1, {}{})",
        extra_cols, uuid, stored, stored, uuid, size, sha, uuid == "f1" ? 1 : 2, extra_vals));
  }
  // B adopts the cover A published, as a pulled catalog record leaves it.
  void adopt_published_cover_on_b(const std::string& published) {
    // The same JSON goes into both tables. In the selection, `local_applied` 0 and no `local_path`
    // mean that the book should show this cover but has no file for it yet; in the receipt,
    // `published_json` says the account already holds it, so the step has to fetch and not send.
    // The other receipt columns keep their defaults, which leave the row due at once.
    b_->exec(
        fmt::format("INSERT INTO book_cover_selections(book_uuid, selection_json, local_path, "
                    "local_applied) VALUES('bk-1', '{0}', NULL, 0);"
                    "INSERT INTO cloud_book_cover_receipts(account_key, book_uuid, "
                    "published_json) VALUES('{1}', 'bk-1', '{0}')",
                    published, kAccount));
  }
  // A's book bk-1 takes `image` as its chosen cover, to be published.
  void choose_manual_cover_on_a(const std::string& image) {
    write_file(a_->dir / "covers" / "mine.png", image);
    // The row has to name the file before the selection is saved, because the selection is made
    // from the book's row.
    a_->exec(
        "UPDATE books SET cover_path='covers/mine.png', cover_mime='image/png', "
        "cover_source_type='manual' WHERE uuid='bk-1'");
    // The guard is released when the helper returns, before the transfer step uses the same
    // database.
    auto guard = a_->database->lock();
    ASSERT_TRUE(sync::local_state::save_book_cover_selection(*guard, "bk-1", 3));
  }
};

TEST_F(TransferTest, AFontFileReachesTheOtherDeviceOverItsOldFile) {
  const std::string bytes = "font bytes of one";
  // The lambda writes the probe file and then returns its path, so the file exists by the time it
  // is hashed.
  const std::string sha = *sha256_file([&] {
    write_file(root_ / "probe", bytes);
    return root_ / "probe";
  }());
  add_font(*a_, "f1", "one.ttf", sha, static_cast<int64_t>(bytes.size()), bytes);
  ASSERT_TRUE(a_->host->upload_user_font_file(*a_->objects, 50));
  // File and record are tracked apart: the file is up, while the record that tells other devices
  // about it still reads pending.
  EXPECT_EQ(a_->text("SELECT file_sync_status || ' ' || sync_status FROM user_fonts"),
            "uploaded pending");
  // The upload has noted on A's row where the object lies; B's row needs that path to find it.
  const std::string path = a_->text("SELECT cloud_path FROM user_fonts");

  // B has the record and an older file of the font in place: the verified
  // download replaces it, no staging file stays behind.
  add_font(*b_, "f1", "one.ttf", sha, static_cast<int64_t>(bytes.size()), "stale",
           ", cloud_path, file_id, sync_status", fmt::format(", '{0}', '{0}', 'failed'", path));
  ASSERT_TRUE(b_->host->download_user_font_file(*b_->objects, 0));
  EXPECT_EQ(read_file(b_->dir / "UserFonts" / "one.ttf"), bytes);
  EXPECT_FALSE(fs::exists(b_->dir / "UserFonts" / "one.ttf.download"));
  // The verified download also clears the 'failed' that B's row started with.
  EXPECT_EQ(b_->text("SELECT file_sync_status || ' ' || sync_status FROM user_fonts"),
            "uploaded synced");
}

TEST_F(TransferTest, AFailedFontStopsTheBatchAndKeepsTheFilesItHad) {
  const std::string good = "good font";
  write_file(root_ / "g", good);
  const std::string good_sha = *sha256_file(root_ / "g");
  add_font(*a_, "f1", "one.ttf", good_sha, 9, good);
  // The row claims a hash of 64 times "a", which the bytes "bad" do not have, so the check before
  // the upload refuses this font.
  add_font(*a_, "f2", "two.ttf", std::string(64, 'a'), 3, "bad");
  // Nothing is wrong with this font: a blank hash is not checked. If it stays pending, the reason
  // is that the batch stopped before it.
  add_font(*a_, "f3", "three.ttf", "", 3, "ok3", "", "");
  // add_font gave f2 and f3 the same `updated_at`; 3 puts f3 clearly behind the failing font.
  a_->exec("UPDATE user_fonts SET updated_at = 3 WHERE uuid = 'f3'");
  auto uploaded = a_->host->upload_user_font_file(*a_->objects, 50);
  ASSERT_FALSE(uploaded);
  EXPECT_NE(uploaded.error().display().find("upload source sha256 mismatch for "),
            std::string::npos);
  // The inner query sorts by uuid so that the joined text has a fixed order. f1 keeps its success,
  // f2 alone has an attempt counted, and f3 was not touched.
  EXPECT_EQ(a_->text("SELECT group_concat(uuid || ':' || file_sync_status || ':' || "
                     "sync_attempt_count, ' ') FROM (SELECT * FROM user_fonts ORDER BY uuid)"),
            "f1:uploaded:0 f2:failed:1 f3:pending:0");
  // The row keeps the very message the caller got, so the cause can still be read after the run.
  EXPECT_EQ(a_->text("SELECT file_last_error FROM user_fonts WHERE uuid='f2'"),
            uploaded.error().display());

  // A download whose bytes differ from the record is refused: the font
  // keeps its old file and no staging file is left.
  const std::string path = a_->text("SELECT cloud_path FROM user_fonts WHERE uuid='f1'");
  // The object is sound, but B's row expects a hash of 64 times "b", so the downloaded bytes
  // cannot match it.
  add_font(*b_, "f1", "one.ttf", std::string(64, 'b'), -1, "mine", ", cloud_path",
           fmt::format(", '{}'", path));
  auto downloaded = b_->host->download_user_font_file(*b_->objects, 50);
  ASSERT_FALSE(downloaded);
  EXPECT_NE(downloaded.error().display().find("downloaded user font sha256 mismatch"),
            std::string::npos);
  EXPECT_EQ(read_file(b_->dir / "UserFonts" / "one.ttf"), "mine");
  EXPECT_FALSE(fs::exists(b_->dir / "UserFonts" / "one.ttf.download"));
  EXPECT_EQ(b_->text("SELECT file_sync_status FROM user_fonts"), "failed");
}

// Begins with the eight-byte PNG signature, and that alone makes the bytes pass as a PNG here; the
// tail is plain text that gives each cover its own content and hash. Such a picture can be
// published and installed but not drawn.
std::string png_bytes(std::string_view tail) {
  return std::string("\x89PNG\r\n\x1a\n", 8) + std::string(tail);
}

TEST_F(TransferTest, AManualCoverIsPublishedOnAAndInstalledOnB) {
  const std::string image = png_bytes("cover pixels");
  choose_manual_cover_on_a(image);
  auto changed = a_->host->transfer_pending_covers(*a_->objects, kAccount);
  ASSERT_TRUE(changed) << changed.error().display();
  // The publishing device reports the book too, not just the one that receives a new picture.
  EXPECT_EQ(changed->library_book_uuids, std::vector<std::string>{"bk-1"});
  EXPECT_EQ(a_->count("SELECT pending FROM cloud_book_cover_receipts"), 0);
  // The uploaded object is of no use to other devices until the book's catalog record names it, so
  // publishing also queues that record once.
  EXPECT_EQ(a_->count("SELECT COUNT(*) FROM cloud_sync_queue WHERE entity_uuid='bk-1'"), 1);
  const std::string published = a_->text("SELECT published_json FROM cloud_book_cover_receipts");

  // B adopts the published cover (as a pulled catalog record leaves it).
  adopt_published_cover_on_b(published);
  changed = b_->host->transfer_pending_covers(*b_->objects, kAccount);
  ASSERT_TRUE(changed) << changed.error().display();
  EXPECT_EQ(changed->library_book_uuids, std::vector<std::string>{"bk-1"});
  // Hashed from A's original, so the file name expected on B is tied to the source bytes and not
  // to what B happened to write.
  const std::string sha = *sha256_file(a_->dir / "covers" / "mine.png");
  // The installed name holds the hash of the content, so a different picture gets a different file
  // and does not overwrite this one.
  const std::string stored = fmt::format("covers/bk-1/bk-1.cover-{}.png", sha);
  EXPECT_EQ(b_->text("SELECT cover_path || ' ' || cover_source_type FROM books"),
            stored + " manual");
  EXPECT_EQ(read_file(b_->dir / stored), image);
  EXPECT_EQ(b_->text("SELECT local_path || ' ' || local_applied FROM book_cover_selections"),
            stored + " 1");
  // Nothing is left in flight and `pending` is 0, so due_books passes the receipt over from now
  // on.
  EXPECT_EQ(b_->count("SELECT submitted_json IS NULL AND pending = 0 FROM "
                      "cloud_book_cover_receipts"),
            1);
  // The old thumbnail would go on showing the former picture, so the install has it discarded.
  EXPECT_EQ(b_->discarded_thumbnails, std::vector<std::string>{"bk-1"});
  // Republishing what is already published records no catalog upsert.
  EXPECT_EQ(b_->count("SELECT COUNT(*) FROM cloud_sync_queue"), 0);
}

TEST_F(TransferTest, APublishedCoverArrivingInACatalogEntryIsInstalled) {
  const std::string image = png_bytes("shared cover");
  choose_manual_cover_on_a(image);
  ASSERT_TRUE(a_->host->transfer_pending_covers(*a_->objects, kAccount));
  // Parsed back into the cover type, because a catalog entry carries the cover as a value and not
  // as JSON text.
  auto published = sync::local_state::parse_cloud_cover_json(
      a_->text("SELECT published_json FROM cloud_book_cover_receipts"));
  ASSERT_TRUE(published);

  // B pulls the book's catalog entry, which carries the cover.
  sync::records::CloudBookCatalogEntry entry;
  entry.book_uuid = "bk-1";
  entry.title = "One";
  entry.cover = *published;
  {
    // The catalog apply works on the locked connection; the block ends the lock before the host
    // starts its cover step.
    auto guard = b_->database->lock();
    auto applied = sync::apply::apply_catalog_entries(*guard, b_->dir, {entry}, {}, {}, 50);
    ASSERT_TRUE(applied) << applied.error().display();
  }
  // Pulling the entry only records the choice. The picture is fetched by the cover step, and 0
  // here is what tells it that there is work to do.
  EXPECT_EQ(b_->count("SELECT local_applied FROM book_cover_selections WHERE book_uuid='bk-1'"), 0);
  auto changed = b_->host->transfer_pending_covers(*b_->objects, kAccount);
  ASSERT_TRUE(changed) << changed.error().display();
  EXPECT_EQ(changed->library_book_uuids, std::vector<std::string>{"bk-1"});
  EXPECT_EQ(read_file(b_->dir / b_->text("SELECT cover_path FROM books WHERE uuid='bk-1'")), image);
  EXPECT_EQ(b_->count("SELECT pending FROM cloud_book_cover_receipts"), 0);
}

TEST_F(TransferTest, ADownloadedCoverIsNamedByTheRowOnlyOnceItIsOnTheDisk) {
  const std::string image = png_bytes("durable cover");
  choose_manual_cover_on_a(image);
  ASSERT_TRUE(a_->host->transfer_pending_covers(*a_->objects, kAccount));
  const std::string published = a_->text("SELECT published_json FROM cloud_book_cover_receipts");
  adopt_published_cover_on_b(published);
  // Worked out from A's file before anything is installed, because the refusal cases below need
  // the folder the cover will go to.
  const fs::path stored = b_->dir / fmt::format("covers/bk-1/bk-1.cover-{}.png",
                                                *sha256_file(a_->dir / "covers" / "mine.png"));
  const fs::path covers = b_->dir / "covers";
  // A refused sync is named by the path that fails; the download's own
  // staged file is the one found directly in the data folder.
  const struct {
    const char* name;
    // Returns true for a path whose sync is to fail; left empty in the last case, where every sync
    // succeeds.
    std::function<bool(const fs::path&)> refused;
  } cases[] = {
      {"the staged download refused",
       [&](const fs::path& p) {
         // The folder is compared as well as the name, so that a temporary file elsewhere is not
         // refused by mistake.
         return p.parent_path() == b_->dir && p.has_filename() &&
                p.filename().string().starts_with(".tmp");
       }},
      {"its folder refused", [&](const fs::path& p) { return p == stored.parent_path(); }},
      {"the covers folder refused", [&](const fs::path& p) { return p == covers; }},
      {"the data folder refused", [&](const fs::path& p) { return p == b_->dir; }},
      {"every sync taken", {}},
  };
  // The order matters, because all cases share B's rows: a refused one must leave the book as it
  // was, so the next starts from the same state. The case that installs the cover has to come
  // last.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ::bq::test_support::SyncRecordingEnv env;
    env.refused = c.refused;
    // Adds up, before every sync, the books that already name a cover. One sync still to come
    // means the file might not outlast a power cut, so a row naming it by then would make the sum
    // more than 0.
    int64_t named_before_durable = 0;
    env.before_sync = [&](const fs::path&) {
      named_before_durable += b_->count("SELECT COUNT(*) FROM books WHERE cover_path IS NOT NULL");
    };
    CoverApplyContext context{*b_->database, b_->dir, {}};
    context.env = &env;
    // The apply is called directly and not through transfer_pending_covers, which would write a
    // back-off to the receipt after each refused case.
    auto applied = apply_remote_cover(context, *b_->objects, kAccount, "bk-1", 50);
    EXPECT_EQ(named_before_durable, 0);
    // An empty std::function converts to false, which marks the case where all syncs succeed.
    if (c.refused) {
      ASSERT_FALSE(applied);
      EXPECT_TRUE(applied.error().display().starts_with("cannot put the cover file on the disk: "))
          << applied.error().display();
      // The row must not name a file that may be lost, and `local_applied` stays 0 so that the
      // cover remains to be installed.
      EXPECT_EQ(b_->count("SELECT COUNT(*) FROM books WHERE cover_path IS NOT NULL"), 0);
      EXPECT_EQ(b_->count("SELECT local_applied FROM book_cover_selections"), 0);
      continue;
    }
    ASSERT_TRUE(applied) << applied.error().display();
    // The value says whether the library changed; a successful call with nothing to do gives
    // false.
    EXPECT_TRUE(*applied);
    EXPECT_EQ(b_->dir / b_->text("SELECT cover_path FROM books WHERE uuid='bk-1'"), stored);
    EXPECT_EQ(read_file(stored), image);
    // The content was synced under the staged name; then the names.
    for (const fs::path& p : {stored.parent_path(), covers, b_->dir}) {
      // A new file lasts only when the folder entry that names it does. "covers/bk-1" is itself an
      // entry of "covers", and that one of the data folder, so all three levels need a sync.
      EXPECT_TRUE(env.was_synced(p)) << p;
    }
  }
}

TEST_F(TransferTest, ACoverChosenDuringTheUploadIsNeitherOverwrittenNorMarkedFailed) {
  // The store's clock runs while the upload is under way: the user picks
  // another cover at that moment.
  Device* device = nullptr;
  // The store may ask for the time more than once in an upload; the flag makes the user change the
  // cover a single time.
  bool changed_once = false;
  sync::storage::MemoryProviderOptions options;
  options.flavor = sync::storage::MemoryStoreFlavor::S3Like;
  // `device` is null while the test sets things up, so clock calls at that stage have no effect.
  options.clock = [&]() -> int64_t {
    if (device && !changed_once) {
      changed_once = true;
      // Version 9 with mode "none" differs from the selection the step read before the upload, and
      // that difference is what it has to notice.
      device->exec(
          "UPDATE book_cover_selections SET selection_json = "
          "'{\"version\":9,\"mode\":\"none\",\"source\":\"none\",\"object\":null}'");
    }
    return 100;
  };
  auto provider = std::make_shared<sync::storage::MemoryStorageProvider>(options);
  // This device gets a provider of its own, since the shared one of the fixture does not run this
  // clock.
  Device c(root_ / "c", "c", provider);
  write_file(c.dir / "covers" / "mine.png", png_bytes("pixels"));
  c.exec(
      "UPDATE books SET cover_path='covers/mine.png', cover_mime='image/png', "
      "cover_source_type='manual' WHERE uuid='bk-1'");
  {
    auto guard = c.database->lock();
    ASSERT_TRUE(sync::local_state::save_book_cover_selection(*guard, "bk-1", 3));
  }
  // Arms the clock: from here the next time the store asks, the cover is changed.
  device = &c;
  auto changed = c.host->transfer_pending_covers(*c.objects, kAccount);
  ASSERT_TRUE(changed) << changed.error().display();
  ASSERT_TRUE(changed_once);
  // The upload was overtaken, so the step succeeds without reporting the book as changed.
  EXPECT_TRUE(changed->library_book_uuids.empty());
  // The user's version 9 is still there; the upload that finished late has not written its own
  // selection over it.
  EXPECT_EQ(c.text("SELECT json_extract(selection_json, '$.version') || ' ' || local_applied "
                   "FROM book_cover_selections"),
            "9 1");
  // Reads as: nothing published, nothing submitted, 0 attempts, no error, still pending.
  // record_failure compares the selection before and after and leaves the receipt alone when they
  // differ, so the new choice is due at once and not held back by a retry delay.
  EXPECT_EQ(c.text("SELECT ifnull(published_json, '-') || ifnull(submitted_json, '-') || ' ' || "
                   "attempt_count || ' ' || ifnull(last_error, '-') || ' ' || pending FROM "
                   "cloud_book_cover_receipts"),
            "-- 0 - 1");
  EXPECT_EQ(c.text("SELECT cover_path FROM books"), "covers/mine.png");
  // Disarms the clock before `c` is destroyed; locals go in reverse order, so the provider that
  // holds the clock outlives the device.
  device = nullptr;
}

// A library's first sync has a cover to publish for every book: one cover
// step takes them all in turn, not only the first few.
TEST_F(TransferTest, OneCoverStepPublishesEveryDueCover) {
  // More than two batches of kCoverBatch: the step reads 4, 4 and 3 books, and a fourth read that
  // finds none ends it. A step that stopped after its first batch would report 4.
  constexpr int kBooks = 11;
  for (int i = 0; i < kBooks; ++i) {
    const std::string book = fmt::format("cb-{:02}", i);
    write_file(a_->dir / "covers" / (book + ".png"), png_bytes("cover of " + book));
    a_->exec(fmt::format(
        "INSERT INTO books (uuid, title, path, added_at, updated_at, cover_path, cover_mime, "
        "cover_source_type) VALUES ('{0}', '{0}', 'books/{0}.epub', 1, 1, 'covers/{0}.png', "
        "'image/png', 'manual')",
        book));
    auto guard = a_->database->lock();
    ASSERT_TRUE(sync::local_state::save_book_cover_selection(*guard, book, 3));
  }
  auto changed = a_->host->transfer_pending_covers(*a_->objects, kAccount);
  ASSERT_TRUE(changed) << changed.error().display();
  EXPECT_EQ(changed->library_book_uuids.size(), static_cast<size_t>(kBooks));
  // No receipt may be left for a later run, and the count below makes sure that the rows are done
  // and not merely absent.
  EXPECT_EQ(a_->count("SELECT COUNT(*) FROM cloud_book_cover_receipts WHERE pending = 1"), 0);
  EXPECT_EQ(a_->count("SELECT COUNT(*) FROM cloud_book_cover_receipts WHERE pending = 0"), kBooks);
}

TEST_F(TransferTest, CoverFailuresBackOffAndABadImageStops) {
  struct Case {
    const char* name;
    std::string bytes;        // the local cover file; empty for none
    int64_t attempts_before;  // -1: no receipt row to begin with
    int64_t expected_next;    // relative to now
    const char* expected_error;
  };
  const int64_t kMax = std::numeric_limits<int64_t>::max();
  // The delay is 5 seconds doubled for each earlier attempt, with a ceiling of 60. No earlier
  // attempt gives 5*(1<<0)=5; four give 5*(1<<4)=80, cut to 60. Bytes of no image first get such a
  // delay too, then a second update replaces it with the largest int64 and takes the receipt out
  // of the queue.
  const Case cases[] = {
      {"missing file, first failure", "", 0, 5, "cover_transfer_failed"},
      {"missing file, fifth failure", "", 4, 60, "cover_transfer_failed"},
      {"not an image", "plain text", 0, kMax, "cover_invalid_image"},
  };
  const int64_t now = a_->library_host->now_unix_seconds();
  for (const Case& c : cases) {
    a_->exec("DELETE FROM book_cover_selections; DELETE FROM cloud_book_cover_receipts");
    if (!c.bytes.empty())
      write_file(a_->dir / "covers" / "c.jpg", c.bytes);
    else
      fs::remove(a_->dir / "covers" / "c.jpg");
    // The row names the file in every case, also where it was just removed: a cover that is chosen
    // but cannot be read is the failure wanted here.
    a_->exec("UPDATE books SET cover_path='covers/c.jpg', cover_source_type='manual'");
    {
      auto guard = a_->database->lock();
      ASSERT_TRUE(sync::local_state::save_book_cover_selection(*guard, "bk-1", 1));
    }
    // Saving the selection has already made the receipt, so the count can be set on it and the
    // failure takes the ON CONFLICT branch, where the doubling is.
    a_->exec(
        fmt::format("UPDATE cloud_book_cover_receipts SET attempt_count={}", c.attempts_before));
    auto changed = a_->host->transfer_pending_covers(*a_->objects, kAccount);
    // A cover that fails does not fail the step; the failure goes to the receipt and the run
    // continues.
    ASSERT_TRUE(changed) << c.name << ": " << changed.error().display();
    EXPECT_TRUE(changed->library_book_uuids.empty()) << c.name;
    const int64_t next = a_->count("SELECT next_attempt_at FROM cloud_book_cover_receipts");
    // The largest value is compared as it is, because adding `now` to it would overflow.
    EXPECT_EQ(next, c.expected_next == kMax ? kMax : now + c.expected_next) << c.name;
    EXPECT_EQ(a_->text("SELECT last_error FROM cloud_book_cover_receipts"), c.expected_error)
        << c.name;
  }
  // None of the cases may have left an object in the store, since the fault was found before
  // anything was sent.
  EXPECT_TRUE(provider_->object_paths().empty());
}

// A cover stored as an SVG picture, as books imported before such covers
// were drawn hold it (some under a ".jpg" name), is sent as the picture it
// draws: the book's row names the drawn file, the published object is an
// image every device decodes, and B installs it. One that cannot be drawn
// is refused as an unusable image, as before, and nothing is sent.
TEST_F(TransferTest, AStoredSvgCoverIsSentAsThePictureItDraws) {
  struct Case {
    const char* name;
    const char* file;
    const char* stored_mime;
    std::string svg;
    const char* sent_mime;  // nullptr: refused
  };
  // The first drawing fills its whole area and goes out as JPEG; the circle leaves part of the
  // picture uncovered, so that one needs PNG, which can hold transparency. The last text breaks
  // off inside its opening tag and cannot be parsed.
  const Case cases[] = {
      {"opaque, under a .jpg name", "old.jpg", "image/jpeg",
       "<svg xmlns='http://www.w3.org/2000/svg' width='60' height='90'>"
       "<rect width='60' height='90' fill='#204080'/></svg>",
       "image/jpeg"},
      {"transparent, as SVG", "old.svg", "image/svg+xml",
       "<?xml version='1.0'?><svg xmlns='http://www.w3.org/2000/svg' width='60' height='90'>"
       "<circle cx='30' cy='45' r='20' fill='red'/></svg>",
       "image/png"},
      {"cannot be drawn", "bad.jpg", "image/jpeg", "<svg xmlns='http://www.w3.org/2000/svg'",
       nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Both devices are cleared, because the helper that adopts the cover on B inserts its rows
    // anew and would run into those of the case before.
    for (auto* d : {a_.get(), b_.get()}) {
      d->exec("DELETE FROM book_cover_selections; DELETE FROM cloud_book_cover_receipts");
    }
    // Without this B would still show the picture of the case before, and the final comparison
    // would not prove a new install.
    b_->exec("UPDATE books SET cover_path=NULL, cover_sha256=NULL, cover_mime=NULL");
    write_file(a_->dir / "covers" / c.file, c.svg);
    const std::string svg_sha = *sha256_file(a_->dir / "covers" / c.file);
    a_->exec(
        fmt::format("UPDATE books SET cover_path='covers/{}', cover_sha256='{}', cover_mime='{}', "
                    "cover_source_type='native' WHERE uuid='bk-1'",
                    c.file, svg_sha, c.stored_mime));
    {
      auto guard = a_->database->lock();
      ASSERT_TRUE(sync::local_state::save_book_cover_selection(*guard, "bk-1", 2));
    }
    // Keeps the discards of the earlier cases out of the comparison below.
    a_->discarded_thumbnails.clear();
    auto changed = a_->host->transfer_pending_covers(*a_->objects, kAccount);
    ASSERT_TRUE(changed) << changed.error().display();
    if (!c.sent_mime) {
      EXPECT_TRUE(changed->library_book_uuids.empty());
      EXPECT_EQ(a_->text("SELECT last_error FROM cloud_book_cover_receipts"),
                "cover_invalid_image");
      // A refused cover changes nothing for A's own library: the row goes on naming the file it
      // had.
      EXPECT_EQ(a_->text("SELECT cover_path FROM books WHERE uuid='bk-1'"),
                std::string("covers/") + c.file);
      continue;
    }
    EXPECT_EQ(changed->library_book_uuids, std::vector<std::string>{"bk-1"});
    EXPECT_EQ(a_->count("SELECT pending FROM cloud_book_cover_receipts"), 0);
    // Two discards are expected for the one book in this pass, although the reply lists it once.
    EXPECT_EQ(a_->discarded_thumbnails, (std::vector<std::string>{"bk-1", "bk-1"}));
    // A's library shows the drawn file, named as an import names one now.
    const std::string drawn_path = a_->text("SELECT cover_path FROM books WHERE uuid='bk-1'");
    const std::string drawn = read_file(a_->dir / drawn_path);
    // The type is read from the bytes themselves; the first case shows why, with an SVG stored
    // under a .jpg name and type.
    EXPECT_EQ(sync::local_state::sniff_image_mime(drawn), c.sent_mime);
    // Type and hash in the row must describe the drawn file now. The hash of the SVG would no
    // longer match the file the row names.
    EXPECT_EQ(a_->text("SELECT cover_mime || ' ' || cover_sha256 FROM books WHERE uuid='bk-1'"),
              std::string(c.sent_mime) + " " + *sha256_file(a_->dir / drawn_path));
    // The selection has to point to the same file as the book's row, or the two would disagree
    // about which picture is in place.
    EXPECT_EQ(a_->text("SELECT local_path FROM book_cover_selections"), drawn_path);
    const std::string published = a_->text("SELECT published_json FROM cloud_book_cover_receipts");
    const auto cover = sync::local_state::parse_cloud_cover_json(published);
    ASSERT_TRUE(cover);
    EXPECT_EQ(cover->object->mime, c.sent_mime);
    EXPECT_GT(cover->version, 2);

    adopt_published_cover_on_b(published);
    changed = b_->host->transfer_pending_covers(*b_->objects, kAccount);
    ASSERT_TRUE(changed) << changed.error().display();
    // B ends with the same bytes A drew; it does not draw the SVG again itself.
    EXPECT_EQ(read_file(b_->dir / b_->text("SELECT cover_path FROM books WHERE uuid='bk-1'")),
              drawn);

    // A second pass on A has nothing to send.
    changed = a_->host->transfer_pending_covers(*a_->objects, kAccount);
    ASSERT_TRUE(changed) << changed.error().display();
    EXPECT_TRUE(changed->library_book_uuids.empty());
  }
}

// An SVG cover that cannot be drawn is sent as no picture, as the library
// shows the book: the sync settles, with no cover step left waiting for
// it, the book's row keeps its file, and a cover chosen for the book later
// is sent. The cover of a version that left it waiting is tried once more
// and settles the same way.
TEST_F(TransferTest, AnSvgCoverThatCannotBeDrawnLeavesNoSyncWaitingAndANewCoverIsSent) {
  // Both rounds use the same device and book, so the second has to begin by undoing what the first
  // left.
  for (const bool left_waiting : {false, true}) {
    SCOPED_TRACE(left_waiting ? "left waiting by an earlier version" : "first refused now");
    // brindlequay_data_migrations is emptied as well, since it holds the "cover-observed:" mark
    // that makes the cover step call bootstrap_cover_receipts; the second round starts without it,
    // as the first did.
    a_->exec(
        "DELETE FROM book_cover_selections; DELETE FROM cloud_book_cover_receipts; "
        "DELETE FROM cloud_sync_intents; DELETE FROM brindlequay_data_migrations");
    write_file(a_->dir / "books" / "one.epub", "PK\x03\x04 one");
    write_file(a_->dir / "covers" / "bad.jpg", "<svg xmlns='http://www.w3.org/2000/svg'");
    a_->exec(
        fmt::format("UPDATE books SET cover_path='covers/bad.jpg', cover_sha256='{}', "
                    "cover_mime='image/jpeg', cover_source_type='native' WHERE uuid='bk-1'",
                    *sha256_file(a_->dir / "covers" / "bad.jpg")));
    {
      auto guard = a_->database->lock();
      ASSERT_TRUE(sync::local_state::save_book_cover_selection(*guard, "bk-1", 2));
    }
    // Leaves the request whose settling is checked below; without it there would be no intent and
    // the count of 0 would prove nothing.
    testing::ask_for_manual_sync(*a_, a_->library_host->now_unix_seconds());
    if (left_waiting) {
      // `pending` 1 with the largest int64 as the next attempt is a row that due_books does not
      // pick up, as `now` does not get that far, while it still counts as waiting.
      a_->exec(fmt::format(
          "INSERT OR REPLACE INTO cloud_book_cover_receipts(account_key, book_uuid, "
          "next_attempt_at, attempt_count, last_error, pending) VALUES('{}', 'bk-1', {}, 1, "
          "'cover_invalid_image', 1)",
          kAccount, std::numeric_limits<int64_t>::max()));
    }
    std::string log;
    ::testing::internal::CaptureStderr();
    // Several runs are allowed, since a sync may need more than one pass; the log is kept to
    // explain a count other than 0.
    testing::runs_to_settle(*a_, 6, &log);
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(a_->count(fmt::format("SELECT COUNT(*) FROM cloud_sync_intents WHERE {}",
                                    testing::kUnsettledIntents)),
              0)
        << log;
    // The error stays on the receipt as the reason, while `pending` 0 lets the sync finish.
    EXPECT_EQ(a_->text("SELECT last_error || ' ' || pending FROM cloud_book_cover_receipts"),
              "cover_invalid_image 0");
    EXPECT_EQ(a_->text("SELECT cover_path FROM books WHERE uuid='bk-1'"), "covers/bad.jpg");
    // The refused picture was not published at any point of these runs.
    EXPECT_EQ(a_->text("SELECT COALESCE(published_json, 'none') FROM cloud_book_cover_receipts"),
              "none");

    // A new cover chosen for the book is sent.
    write_file(a_->dir / "covers" / "mine.png", png_bytes("a cover that draws"));
    a_->exec(
        fmt::format("UPDATE books SET cover_path='covers/mine.png', cover_sha256='{}', "
                    "cover_mime='image/png', cover_source_type='manual' WHERE uuid='bk-1'",
                    *sha256_file(a_->dir / "covers" / "mine.png")));
    {
      // Saving the new choice puts the receipt back in the queue; it was out of it with `pending`
      // 0 and a next attempt that would not come.
      auto guard = a_->database->lock();
      ASSERT_TRUE(sync::local_state::save_book_cover_selection(*guard, "bk-1", 3));
    }
    auto changed = a_->host->transfer_pending_covers(*a_->objects, kAccount);
    ASSERT_TRUE(changed) << changed.error().display();
    EXPECT_EQ(changed->library_book_uuids, std::vector<std::string>{"bk-1"});
    // Success clears the old error, so no trace of the refused picture is left on the receipt.
    EXPECT_EQ(a_->text("SELECT COALESCE(last_error, 'none') || ' ' || pending FROM "
                       "cloud_book_cover_receipts"),
              "none 0");
    const auto cover = sync::local_state::parse_cloud_cover_json(
        a_->text("SELECT published_json FROM cloud_book_cover_receipts"));
    ASSERT_TRUE(cover);
    EXPECT_EQ(cover->object->mime, "image/png");
  }
}

TEST_F(TransferTest, ASwitchedAccountStopsTheCoverStepBeforeAnyReceipt) {
  // The step is still called with the former account, as in a run during which the user switches.
  // Each batch compares the two before it reads a receipt, so covers are not sent under an account
  // that is no longer configured.
  a_->exec("UPDATE settings SET value='other' WHERE key='cloud.sync.provider_account_id'");
  auto changed = a_->host->transfer_pending_covers(*a_->objects, kAccount);
  ASSERT_FALSE(changed);
  EXPECT_EQ(changed.error().display(), "cloud cover account changed");
}

TEST(UploadSource, ExpectedDigestIsTrimmedAndLowerCased) {
  auto dir = create_temp_directory(fs::temp_directory_path(), "bq-upload-source-");
  ASSERT_TRUE(dir) << dir.error().display();
  const fs::path path = *dir / "probe";
  write_file(path, "abc");
  const std::string sha = *sha256_file(path);
  std::string upper = sha;
  // toupper is undefined for negative values, which a plain char may have, hence the cast to
  // unsigned char.
  for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  // Spaces and the tab are trimmed and the letters lowered before the comparison, so a digest
  // written another way still matches.
  EXPECT_TRUE(read_upload_source(path, "  " + upper + "\t"));
  // A digest that is blank after trimming counts as none given, and the file is read without a
  // comparison.
  EXPECT_TRUE(read_upload_source(path, "   "));
  auto wrong = read_upload_source(path, std::string(64, '0'));
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().display(),
            fmt::format("upload source sha256 mismatch for {}: expected {}, got {}", path.string(),
                        std::string(64, '0'), sha));
  // No digest is passed, so the failure can come only from the missing file.
  auto missing = read_upload_source(path.string() + ".none", std::nullopt);
  ASSERT_FALSE(missing);
  // rfind with position 0 tests for a prefix; the rest of the message depends on path and
  // platform.
  EXPECT_EQ(missing.error().display().rfind("read upload source metadata ", 0), 0u);
  fs::remove_all(*dir);
}

}  // namespace
}  // namespace bq::cloud_sync
