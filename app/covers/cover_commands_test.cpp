/*
 * Runs the cover commands against a temporary library, a fake renderer and a real cache folder.
 * Tests send a command through `ok`, `error` or `call`, then check the reply, the `books` row and
 * the files on the disk. Redrawing covers and sending notices happen in the background, so a test
 * calls `settle` before it looks at either. Together they cover thumbnails, data URLs, metadata
 * edits, the order of file syncs and row saves, and the worker that draws queued covers.
 */
#include "app/covers/cover_commands.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "app/commands/book_command_test_support.h"
#include "app/covers/cover_services.h"
#include "app/runtime/runtime.h"
#include "core/services/covers/cover_image.h"
#include "core/services/covers/cover_test_support.h"
#include "core/services/covers/thumbnail_cache.h"
#include "core/utils/base64.h"
#include "testing/sync_recording_env.h"

namespace bq::app::testing {
namespace {

namespace fs = std::filesystem;
namespace cv = ::bq::covers;

// Adds the cover services to the book command fixture, with the cache in `dir_ / "cache"` and the
// library in `dir_ / "app"`. The renderer is kept in a member so that a test can see which layouts
// it was asked to draw.
class CoverCommandsTest : public BookCommandTest {
 protected:
  void SetUp() override {
    // The base comes first because it makes `app_`, which the cover states are registered on.
    BookCommandTest::SetUp();
    renderer_ = std::make_shared<cv::test_support::FakeRenderer>();
    covers::register_cover_states(*app_, dir_ / "cache", renderer_);
  }
  void TearDown() override {
    // Background work may still use the app and its folders, so it has to end before the base
    // takes them down.
    settle();
    BookCommandTest::TearDown();
  }
  // Lets background work (the refresh worker) finish and delivers its events.
  void settle() {
    // The order matters: work has to finish before its events can be pumped.
    runtime::Runtime::shared().wait_idle();
    app_->pump_for(std::chrono::milliseconds(0));
  }
  fs::path app_dir() { return dir_ / "app"; }
  // Makes the file and the row agree: "b1" gets covers/b1.jpg on the disk and the same relative
  // path in its row, marked as a cover from the book itself.
  void book_with_cover(const std::string& uuid, const std::string& bytes) {
    cv::test_support::write_file(app_dir() / "covers" / (uuid + ".jpg"), bytes);
    add_book(uuid);
    sql("UPDATE books SET cover_path = 'covers/" + uuid +
        ".jpg', cover_mime = 'image/jpeg', "
        "cover_source_type = 'native' WHERE uuid = '" +
        uuid + "'");
  }
  nlohmann::json thumbnail(const std::string& uuid, int edge) {
    return ok("resolve_book_cover_thumbnail",
              {{"request", {{"bookUuid", uuid}, {"displayLongEdgePixels", edge}}}});
  }
  std::shared_ptr<cv::test_support::FakeRenderer> renderer_;
};

TEST_F(CoverCommandsTest, AThumbnailIsGeneratedOnceAndThenServedFromTheCache) {
  book_with_cover("b1", cv::test_support::jpeg_bytes(300, 450));
  const auto first = thumbnail("b1", 200);
  // The asked size is rounded to a bucket: 200 pixels are served from the 256 one.
  EXPECT_EQ(first["bucket"], 256);
  EXPECT_EQ(first["mime"], "image/jpeg");
  const fs::path path = first["path"].get<std::string>();
  ASSERT_TRUE(fs::is_regular_file(path));
  EXPECT_TRUE(path.string().starts_with((dir_ / "cache" / "BookCoverThumbnails" / "v3").string()));
  // An equal reply alone would not show a cache hit, as a redrawn thumbnail could have the same
  // path; the unchanged write time shows that the file was not written again.
  const auto written = fs::last_write_time(path);
  EXPECT_EQ(thumbnail("b1", 200), first);
  EXPECT_EQ(fs::last_write_time(path), written);
  // Parsed as ordered JSON, because the plain type sorts its keys and would hide the order in
  // which the reply was written.
  EXPECT_EQ(nlohmann::ordered_json::parse(
                call("resolve_book_cover_thumbnail",
                     {{"request", {{"bookUuid", "b1"}, {"displayLongEdgePixels", 200}}}})
                    .json)
                .begin()
                .key(),
            "cacheKey");

  // Discarding removes the file, and the next request makes it again under the same path.
  EXPECT_EQ(ok("discard_corrupt_book_cover_thumbnail", {{"path", path.string()}}), true);
  EXPECT_FALSE(fs::exists(path));
  EXPECT_EQ(thumbnail("b1", 200)["path"], first["path"]);
  EXPECT_TRUE(fs::exists(path));
}

TEST_F(CoverCommandsTest, ThumbnailRequestsThatCannotBeServed) {
  add_book("bare");
  // A uuid without a row and a book without a cover get the same text, so a caller handles both as
  // a source that has gone.
  const std::pair<nlohmann::json, std::string> cases[] = {
      {{{"bookUuid", "missing"}, {"displayLongEdgePixels", 200}},
       "cover thumbnail source is no longer current"},
      {{{"bookUuid", "bare"}, {"displayLongEdgePixels", 200}},
       "cover thumbnail source is no longer current"},
  };
  for (const auto& [request, text] : cases) {
    EXPECT_EQ(error("resolve_book_cover_thumbnail", {{"request", request}}), text);
  }
  // The size has no default: a request without it fails.
  EXPECT_FALSE(call("resolve_book_cover_thumbnail", {{"request", {{"bookUuid", "bare"}}}}).ok);
  EXPECT_FALSE(
      call("resolve_book_cover_thumbnail",
           {{"request", {{"bookUuid", "bare"}, {"displayLongEdgePixels", 9}, {"priority", "now"}}}})
          .ok);
}

TEST_F(CoverCommandsTest, CoverDataUrlsComeOnlyFromTheCoverFolders) {
  book_with_cover("b1", cv::test_support::jpeg_bytes(8, 8));
  // The link's own name lies in the cover folder and looks like a picture, but its target lies
  // outside.
  fs::create_symlink(app_dir() / "data.db", app_dir() / "covers" / "db.jpg");
  const auto url = ok("read_cover_data_url", {{"path", "covers/b1.jpg"}}).get<std::string>();
  EXPECT_TRUE(url.starts_with("data:image/jpeg;base64,/9j/"));
  // A refused path reads just like a missing file, so the reply does not tell the two apart.
  const std::string not_found = Error::from_errno(ENOENT).display();
  // In turn: climbing out of the library, a library file outside the cover folders, climbing out
  // through `covers`, a link that leads out, and an absolute path.
  const std::string refused[] = {"../app/data.db", "data.db", "covers/../data.db", "covers/db.jpg",
                                 (app_dir() / "data.db").string()};
  for (const std::string& path : refused) {
    EXPECT_EQ(error("read_cover_data_url", {{"path", path}}), not_found) << path;
  }
}

TEST_F(CoverCommandsTest, TheDefaultCoverCommandRepliesWithJsonText) {
  const nlohmann::json request = {
      {"action", "preview"}, {"settings", nlohmann::json::object()}, {"title", "Preview"}};
  const auto reply = ok("default_cover", {{"commandJson", request.dump()}});
  ASSERT_TRUE(reply.is_string());
  // The reply is a JSON string whose text is JSON itself, so it takes a second parse.
  const auto inner = nlohmann::json::parse(reply.get<std::string>());
  EXPECT_EQ(inner["cover_mime"], "image/png");
  EXPECT_EQ(error("default_cover", {{"commandJson", "{}"}}).find("action") != std::string::npos,
            true);
}

TEST_F(CoverCommandsTest, MetadataEditsReplaceOrRestoreTheCover) {
  add_book("b1", "books/b1.txt");
  cv::test_support::write_file(app_dir() / "books" / "b1.txt", "words");
  // The upper-case ending checks that the MIME type is found whatever the case: it must come out
  // as image/png.
  const fs::path picked = dir_ / "picked" / "New.PNG";
  cv::test_support::write_file(picked, cv::test_support::png_bytes(20, 30));
  const fs::path thumbs =
      dir_ / "cache" / "BookCoverThumbnails" / "v3" / cv::book_thumbnail_dir_name("b1");
  // Stands for a thumbnail of the earlier cover; the edit must remove the book's whole thumbnail
  // folder.
  cv::test_support::write_file(thumbs / "old.jpg", "x");

  EXPECT_EQ(
      ok("update_metadata", {{"bookUuid", "b1"},
                             {"newMeta", {{"title", "Renamed"}, {"cover_path", picked.string()}}}}),
      "Saved.");
  EXPECT_EQ(value("SELECT cover_source_type FROM books"), "manual");
  EXPECT_EQ(value("SELECT cover_mime FROM books"), "image/png");
  EXPECT_EQ(value("SELECT title FROM books"), "Renamed");
  EXPECT_FALSE(fs::exists(thumbs));
  auto meta = ok("get_metadata", {{"bookUuid", "b1"}});
  EXPECT_EQ(meta["cover_source_type"], "manual");
  // True because the cover is now a picked one and books/b1.txt is on the disk.
  EXPECT_EQ(meta["can_restore_cover"], true);
  // Delivers the edit's notice, which `notices` could otherwise miss.
  settle();
  const auto published = notices();
  ASSERT_FALSE(published.empty());
  EXPECT_EQ(published[0]["library_book_uuids"], nlohmann::json({"b1"}));

  // Back to the default cover: a text book has no cover of its own.
  EXPECT_EQ(ok("update_metadata",
               {{"bookUuid", "b1"}, {"newMeta", {{"title", "Renamed"}}}, {"restoreCover", true}}),
            "Saved.");
  EXPECT_EQ(value("SELECT cover_source_type FROM books"), "generated");
  EXPECT_EQ(value("SELECT cover_mime FROM books"), "image/png");
  // The book's file is still there, but the cover is no longer a picked one, so there is nothing
  // to restore.
  EXPECT_EQ(ok("get_metadata", {{"bookUuid", "b1"}})["can_restore_cover"], false);

  EXPECT_EQ(error("update_metadata", {{"bookUuid", "b1"},
                                      {"newMeta", {{"cover_path", (dir_ / "none.png").string()}}}}),
            "The cover file does not exist.");
  EXPECT_EQ(error("get_metadata", {{"bookUuid", "nope"}}), "The book was not found.");
}

TEST_F(CoverCommandsTest, AChosenOrRestoredCoverIsSavedOnlyOnceItsFileIsOnTheDisk) {
  add_book("b1", "books/b1.txt");
  cv::test_support::write_file(app_dir() / "books" / "b1.txt", "words");
  // Gives every case the same start: a picked cover on the disk and a row that names it.
  cv::test_support::write_file(app_dir() / "covers" / "b1" / "old.png", "old");
  sql("UPDATE books SET title = 'Old', cover_path = 'covers/b1/old.png', cover_sha256 = 'x', "
      "cover_mime = 'image/png', cover_source_type = 'manual'");
  const fs::path picked = dir_ / "picked" / "New.PNG";
  cv::test_support::write_file(picked, cv::test_support::png_bytes(20, 30));
  const fs::path book_dir = app_dir() / "covers" / "b1";
  const nlohmann::json chosen = {{"bookUuid", "b1"},
                                 {"newMeta", {{"title", "New"}, {"cover_path", picked.string()}}}};
  const nlohmann::json restored = {
      {"bookUuid", "b1"}, {"newMeta", {{"title", "New"}}}, {"restoreCover", true}};
  // Matches whatever is written in the book's cover folder except the old cover, so it also
  // catches the staged name that the content is synced under.
  const auto new_cover = [&](const fs::path& p) {
    return p.parent_path() == book_dir && p.filename() != "old.png";
  };
  const struct {
    const char* name;
    // A reference to `chosen` or `restored`, which therefore have to outlive the table.
    const nlohmann::json& edit;
    // Picks the paths whose sync fails; an empty function refuses none and marks the case that
    // must succeed.
    std::function<bool(const fs::path&)> refused;
  } cases[] = {
      {"a chosen cover, its file refused", chosen, new_cover},
      {"a chosen cover, its folder refused", chosen,
       [&](const fs::path& p) { return p == book_dir; }},
      {"a restored cover, its file refused", restored, new_cover},
      {"a restored cover, the data folder refused", restored,
       [&](const fs::path& p) { return p == app_dir(); }},
      {"a chosen cover, every sync taken", chosen, {}},
  };
  // The cases share one book. A refused edit leaves the row as it was, so the next case starts
  // from the same state; the successful one changes the row and so has to be last.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ::bq::test_support::SyncRecordingEnv env;
    env.refused = c.refused;
    int saved_before_durable = 0;
    // Counts the syncs at which the row already names another cover. One such sync would mean that
    // the row was saved before its file was durable, so the count must stay 0.
    env.before_sync = [&](const fs::path&) {
      saved_before_durable += value("SELECT cover_path FROM books") != "covers/b1/old.png";
    };
    covers::cover_services(*app_)->env = &env;
    if (c.refused) {
      // The old cover and the row stay as they were.
      const std::string reply = error("update_metadata", c.edit);
      EXPECT_TRUE(reply.starts_with("cannot put the cover file on the disk: ")) << reply;
      EXPECT_EQ(value("SELECT title || ' ' || cover_path || ' ' || cover_source_type FROM books"),
                "Old covers/b1/old.png manual");
      EXPECT_TRUE(fs::exists(book_dir / "old.png"));
    } else {
      EXPECT_EQ(ok("update_metadata", c.edit), "Saved.");
      // A missing path gives the library folder itself, which `new_cover` then rejects.
      const fs::path file = app_dir() / value("SELECT cover_path FROM books").value_or("");
      EXPECT_TRUE(new_cover(file)) << file;
      // Its content synced under a staged name beside it, then the names.
      EXPECT_TRUE(std::any_of(env.synced.begin(), env.synced.end(), new_cover));
      // A new name is durable only once the folder that holds it is synced: the file's in `b1`,
      // that of `b1` in `covers`, and that of `covers` in the library folder.
      for (const fs::path& p : {book_dir, app_dir() / "covers", app_dir()}) {
        EXPECT_TRUE(env.was_synced(p)) << p;
      }
    }
    EXPECT_EQ(saved_before_durable, 0);
    // `env` ends with this pass of the loop, so background work must finish and the services must
    // get the default back before then.
    settle();
    covers::cover_services(*app_)->env = &Env::default_env();
  }
}

TEST_F(CoverCommandsTest, ATitleEditRedrawsAGeneratedCover) {
  add_book("g1", "books/g1.epub");
  sql("UPDATE books SET cover_path = 'covers/g1/old.png', cover_sha256 = 'x', "
      "cover_source_type = 'generated'");
  // The edit names no cover, so `apply_update` stores none; the new picture comes from the
  // background refresh, and `settle` has to wait for it.
  ASSERT_TRUE(call("update_metadata", {{"bookUuid", "g1"}, {"newMeta", {{"title", "Fresh"}}}}).ok);
  settle();
  EXPECT_NE(value("SELECT cover_path FROM books"), "covers/g1/old.png");
  // An empty queue shows that the redraw was finished and not merely asked for.
  EXPECT_EQ(value("SELECT CAST(COUNT(*) AS TEXT) FROM generated_cover_refreshes"), "0");
  ASSERT_FALSE(renderer_->layouts.empty());
  EXPECT_EQ(renderer_->layouts.back().title, "Fresh");
}

// A session killed after a sync run queued a book's generated cover, and
// before the pass drew it, leaves the queue row: the next run (its hold on
// the covers) draws it, though nothing asked for covers during the run.
TEST_F(CoverCommandsTest, ACoverLeftQueuedIsDrawnAfterTheNextRun) {
  add_book("g1", "books/g1.epub");
  sql("UPDATE books SET cover_path = NULL, cover_source_type = 'generated'");
  sql("INSERT INTO generated_cover_refreshes (book_uuid) VALUES ('g1')");
  { const covers::GeneratedCoverHold run(*app_); }
  // The hold has ended with its block by now, and its end is what sets the drawing off.
  settle();
  EXPECT_EQ(value("SELECT CAST(COUNT(*) AS TEXT) FROM generated_cover_refreshes"), "0");
  // `coalesce` turns a NULL path into an empty text, so a book still without a cover fails here.
  EXPECT_NE(value("SELECT coalesce(cover_path, '') FROM books"), "");
}

// After a sync or an import of many books without covers, the library's
// tiles fill as the covers are drawn: the worker sends a notice for each
// group of covers put on the disk together, each group's old thumbnails
// gone by then, where it sent one notice once every cover was drawn.
TEST_F(CoverCommandsTest, TheCoverWorkerAnnouncesEachGroupOfDrawnCovers) {
  std::vector<std::string> books;
  for (int i = 0; i < 20; ++i) {
    // The zero padding makes the order of the text that of the numbers, g00 to g19, so the sorted
    // uuids below can be compared with this list as it stands.
    books.push_back(fmt::format("g{:02}", i));
    add_book(books.back(), "books/" + books.back() + ".epub");
    cv::test_support::write_file(dir_ / "cache" / "BookCoverThumbnails" / "v3" /
                                     cv::book_thumbnail_dir_name(books.back()) / "old.jpg",
                                 "x");
  }
  sql("UPDATE books SET cover_path = NULL, cover_source_type = 'generated'");
  sql("INSERT INTO generated_cover_refreshes (book_uuid) SELECT uuid FROM books");
  (void)notices();
  covers::spawn_generated_cover_refresh_worker(*app_);
  settle();
  std::vector<std::string> announced;
  size_t groups = 0;
  for (const auto& notice : notices()) {
    const auto uuids = notice["library_book_uuids"].get<std::vector<std::string>>();
    // Notices that name no book are not groups of covers and are left out of the count.
    if (uuids.empty()) continue;
    ++groups;
    EXPECT_LE(uuids.size(), 8u);
    announced.insert(announced.end(), uuids.begin(), uuids.end());
  }
  // At most 8 covers go in a group, so 20 books make 8 + 8 + 4, three notices.
  EXPECT_EQ(groups, 3u);
  std::sort(announced.begin(), announced.end());
  // Equality also rules out a book announced twice or left out.
  EXPECT_EQ(announced, books);
  for (const std::string& uuid : books) {
    EXPECT_FALSE(fs::exists(dir_ / "cache" / "BookCoverThumbnails" / "v3" /
                            cv::book_thumbnail_dir_name(uuid)))
        << uuid;
  }
  EXPECT_EQ(value("SELECT CAST(COUNT(*) AS TEXT) FROM books WHERE cover_path IS NULL"), "0");
}

}  // namespace
}  // namespace bq::app::testing
