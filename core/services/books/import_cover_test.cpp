// The cover an import gives a book: its own, else the default cover, and
// the jobs held while a default-cover picture is still on its way.
#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <thread>

#include "core/services/books/default_cover_holds.h"
#include "core/services/books/drain.h"
#include "core/services/covers/cover_test_support.h"
#include "core/services/covers/default_cover_images.h"
#include "core/services/covers/svg_cover.h"
#include "core/utils/base64.h"
#include "core/utils/sha256.h"
#include "testing/books/books_test_support.h"

namespace bq::books {
namespace {

namespace fs = std::filesystem;
using covers::test_support::FakeRenderer;

// An EPUB 3 whose manifest names its cover with the cover-image property.
std::string epub_with_cover(const std::string& title, const std::string& cover_png) {
  return test_support::epub_book(title, "An Author",
                                 "<item id=\"img\" href=\"cover.png\" media-type=\"image/png\" "
                                 "properties=\"cover-image\"/>",
                                 {{"OEBPS/cover.png", cover_png}});
}

// Queues books through the base fixture, drains them, then reads the outcome back from the books
// and book_import_jobs tables. Going by the rows checks what was saved, not just what the drain
// returned.
class ImportCoverTest : public test_support::BookImportTest {
 protected:
  // Builds a new context for each call and leaves run_beside unset, so covers are drawn within the
  // drain. A null renderer is allowed and stands for a host that cannot draw.
  Result<ImportDrainResult> drain(const covers::CoverRenderer* renderer) {
    ImportDrainContext context;
    context.cover_renderer = renderer;
    return run_import_drain(runtime_, conn_, context, 500);
  }
  // Replaces any earlier value, so a test can change the mode between drains. A failed assertion
  // here ends this helper only, not the test that called it.
  void set_default_cover(const std::string& json) {
    auto stmt = conn_.prepare(
        "INSERT OR REPLACE INTO settings (key, value, updated_at) VALUES "
        "('library.default_cover.v1', ?1, 1)");
    ASSERT_TRUE(stmt);
    stmt->bind(1, json);
    ASSERT_TRUE(stmt->run());
  }
  // Column names cannot be bound as parameters, so the query is put together from text. An absent
  // value reads as "(null)", which lets a test compare it like any other string.
  std::string column(const std::string& uuid, const std::string& name) {
    return text("SELECT " + name + " FROM books WHERE uuid = '" + uuid + "'").value_or("(null)");
  }
  // Looks the job up by its book's id, which works even while the job is held and no row exists in
  // books.
  std::string job_column(const std::string& uuid, const std::string& name) {
    return text("SELECT " + name + " FROM book_import_jobs WHERE book_uuid = '" + uuid + "'")
        .value_or("(null)");
  }
};

TEST_F(ImportCoverTest, EachBookGetsItsOwnCoverOrTheDefaultCover) {
  struct Case {
    const char* name;
    std::string mode_json;
    bool covered_file;
    const char* source_type;
    const char* mime;
    int renders;
  };
  // A book's own cover wins in either mode and costs no rendering. Without one, the mode decides
  // what the row records: generated for the system cover, manual for the custom one.
  const Case cases[] = {
      {"own cover", "{}", true, "native", "image/png", 0},
      {"own cover in custom mode", R"({"mode":"custom"})", true, "native", "image/png", 0},
      {"system default cover", "{}", false, "generated", "image/png", 1},
      {"custom default cover", R"({"mode":"custom"})", false, "manual", "image/png", 1},
  };
  for (const Case& c : cases) {
    set_default_cover(c.mode_json);
    // A new renderer per case starts its call count and its layouts from zero, so layouts[0] below
    // belongs to this book.
    FakeRenderer renderer;
    const std::string bytes = c.covered_file
                                  ? epub_with_cover(c.name, covers::test_support::png_bytes(60, 90))
                                  : test_support::small_epub(std::string("Plain ") + c.name);
    const std::string uuid = enqueue_file(std::string(c.name) + ".epub", bytes, "B.epub");
    ASSERT_TRUE(drain(&renderer)) << c.name;
    EXPECT_EQ(job_column(uuid, "status"), "done") << c.name;
    EXPECT_EQ(column(uuid, "cover_source_type"), c.source_type) << c.name;
    EXPECT_EQ(column(uuid, "cover_mime"), c.mime) << c.name;
    EXPECT_EQ(renderer.calls.load(), c.renders) << c.name;
    const std::string stored = column(uuid, "cover_path");
    ASSERT_TRUE(fs::is_regular_file(dir_ / stored)) << c.name << ": " << stored;
    // Hashes the file on disk again, so a row whose digest describes other bytes than the stored
    // ones is caught.
    EXPECT_EQ(sha256_file(dir_ / stored).value(), column(uuid, "cover_sha256")) << c.name;
    // The layout must carry the title and author read from the EPUB, not the B.epub name the file
    // was queued under.
    if (c.renders) {
      EXPECT_EQ(renderer.layouts[0].title, std::string("Plain ") + c.name);
      EXPECT_EQ(renderer.layouts[0].author_text, std::optional<std::string>("An Author"));
    }
  }
}

// A cover drawn as SVG is stored as the picture it draws; one that cannot be
// drawn leaves the book to its default cover.
TEST_F(ImportCoverTest, AnSvgCoverIsStoredAsThePictureItDraws) {
  // Without the helper program no SVG can be drawn, so the native cases could not hold.
  if (!covers::svg_helper_program()) GTEST_SKIP() << "built without gdk-pixbuf";
  struct Case {
    const char* name;
    std::string svg;
    const char* source_type;
    const char* mime;
    int renders;
  };
  // The opaque drawing becomes a JPEG. The transparent one needs PNG, as JPEG has no alpha
  // channel. The broken one cannot be drawn, so the book gets one rendered default cover and the
  // job goes on.
  const Case cases[] = {
      {"opaque",
       R"(<?xml version="1.0"?><svg xmlns="http://www.w3.org/2000/svg" width="600" )"
       R"(height="900"><rect width="600" height="900" fill="#1d4e89"/></svg>)",
       "native", "image/jpeg", 0},
      {"transparent",
       R"(<svg xmlns="http://www.w3.org/2000/svg" width="60" height="90">)"
       R"(<circle cx="30" cy="45" r="20" fill="#1d4e89"/></svg>)",
       "native", "image/png", 0},
      {"broken", R"(<svg xmlns="http://www.w3.org/2000/svg"><rect)", "generated", "image/png", 1},
  };
  for (const Case& c : cases) {
    FakeRenderer renderer;
    const std::string bytes = test_support::epub_book(
        std::string("Drawn ") + c.name, "An Author",
        "<item id=\"img\" href=\"cover.svg\" media-type=\"image/svg+xml\" "
        "properties=\"cover-image\"/>",
        {{"OEBPS/cover.svg", c.svg}});
    const std::string uuid = enqueue_file(std::string(c.name) + ".epub", bytes, "S.epub");
    ASSERT_TRUE(drain(&renderer)) << c.name;
    EXPECT_EQ(column(uuid, "cover_source_type"), c.source_type) << c.name;
    EXPECT_EQ(column(uuid, "cover_mime"), c.mime) << c.name;
    EXPECT_EQ(renderer.calls.load(), c.renders) << c.name;
    const std::string stored = column(uuid, "cover_path");
    // The mime is a plain char pointer, so one side is made a std::string to compare the text and
    // not the addresses.
    EXPECT_EQ(fs::path(stored).extension(), c.mime == std::string("image/jpeg") ? ".jpg" : ".png")
        << c.name;
    auto image = covers::decode_cover_image(covers::test_support::read_file(dir_ / stored));
    ASSERT_TRUE(image) << c.name;
    // Both drawings end up 1350 pixels high whatever size they declare: 900 is scaled by 1.5 and
    // 90 by 15. The default cover comes from the fake renderer, so its size is not checked.
    if (!c.renders) EXPECT_EQ(image->height, 1350u) << c.name;
  }
}

// A book without a title of its own is listed under its file's name, and its default cover
// shows that name, not another placeholder.
TEST_F(ImportCoverTest, ABookWithoutATitleIsDrawnUnderTheNameItIsListedUnder) {
  // A title of spaces alone has to count as missing, just like an empty one.
  for (const char* title : {"", "   "}) {
    SCOPED_TRACE(std::string("title '") + title + "'");
    // Both rounds begin with empty tables, so no row or job of the first book can affect the
    // second.
    exec("DELETE FROM books");
    exec("DELETE FROM book_import_jobs");
    FakeRenderer renderer;
    // The title is part of the staged name too, which keeps the two files apart: untitled.epub and
    // one with three spaces before the dot.
    const std::string uuid = enqueue_file(std::string("untitled") + title + ".epub",
                                          test_support::small_epub(title), "Field Notes.epub");
    ASSERT_TRUE(drain(&renderer));
    EXPECT_EQ(column(uuid, "title"), "Field Notes");
    // Asserted before the layout is read, since indexing an empty vector would be undefined.
    ASSERT_EQ(renderer.layouts.size(), 1u);
    EXPECT_EQ(renderer.layouts[0].title, "Field Notes");
  }
}

// The writing direction a book declares for its title and author (their
// own, else its package's) goes to its row and to its default cover; a
// title the import brings in place of the book's own has none.
TEST_F(ImportCoverTest, TheDeclaredDirectionsReachTheRowAndTheDefaultCover) {
  struct Case {
    const char* name;
    const char* package_dir;
    const char* title_dir;
    const char* author_dir;
    std::optional<std::string> given_title;
    const char* stored;  // title and author directions
  };
  // A direction on the element beats the package's, and the package's fills in where the element
  // has none. Giving the title Sefer, the same as the book's own, keeps rtl. Giving Another drops
  // the title's direction but leaves the author's, so the result is (null)/rtl.
  const Case cases[] = {
      {"none", "", "", "", std::nullopt, "(null)/(null)"},
      {"own", "", " dir=\"rtl\"", " dir=\"ltr\"", std::nullopt, "rtl/ltr"},
      {"package", " dir=\"rtl\"", "", " dir=\"ltr\"", std::nullopt, "rtl/ltr"},
      {"same title given", " dir=\"rtl\"", "", "", "Sefer", "rtl/rtl"},
      {"other title given", " dir=\"rtl\"", "", "", "Another", "(null)/rtl"},
  };
  for (const Case& c : cases) {
    // The case name goes in as the identifier, so no two cases produce the same file bytes.
    const std::string opf =
        std::string(
            "<?xml version=\"1.0\"?><package xmlns=\"http://www.idpf.org/2007/opf\" "
            "version=\"3.0\" unique-identifier=\"id\"") +
        c.package_dir +
        "><metadata xmlns:dc=\"http://purl.org/dc/elements/1.1/\">"
        "<dc:identifier id=\"id\">" +
        c.name + "</dc:identifier><dc:title" + c.title_dir + ">Sefer</dc:title><dc:creator" +
        c.author_dir +
        ">Ann</dc:creator></metadata><manifest><item id=\"c\" "
        "href=\"c.xhtml\" media-type=\"application/xhtml+xml\"/></manifest>"
        "<spine><itemref idref=\"c\"/></spine></package>";
    auto image = formats::archive::testing::make_epub(
        {{"META-INF/container.xml",
          "<?xml version=\"1.0\"?><container version=\"1.0\" "
          "xmlns=\"urn:oasis:names:tc:opendocument:xmlns:container\"><rootfiles><rootfile "
          "full-path=\"OEBPS/content.opf\" media-type=\"application/oebps-package+xml\"/>"
          "</rootfiles></container>"},
         {"OEBPS/content.opf", opf},
         {"OEBPS/c.xhtml", "<html><body><p>Text</p></body></html>"}});
    BookIngestInput input = input_for(
        stage(std::string(c.name) + ".epub", std::string(image.bytes.begin(), image.bytes.end())),
        "B.epub");
    // Has to be set before queueing, since the drain later works from the queued job and not from
    // this variable.
    input.title = c.given_title;
    auto queued =
        enqueue_book_import(runtime_, conn_, {input}, "local", 100, {ImportSyncChoice::kUnset});
    ASSERT_TRUE(queued && queued->jobs.size() == 1) << c.name;
    const std::string uuid = queued->jobs[0].book_uuid;
    FakeRenderer renderer;
    ASSERT_TRUE(drain(&renderer)) << c.name;
    EXPECT_EQ(job_column(uuid, "status"), "done") << c.name;
    const std::string stored =
        column(uuid, "title_direction") + "/" + column(uuid, "author_direction");
    EXPECT_EQ(stored, c.stored) << c.name;
    ASSERT_EQ(renderer.layouts.size(), 1u) << c.name;
    // The layout marks a missing direction with an empty string, while the row reads back as
    // "(null)". Mapping one to the other lets a single expected value check both.
    const auto shown = [](const std::string& d) { return d.empty() ? std::string("(null)") : d; };
    EXPECT_EQ(shown(renderer.layouts[0].title_direction) + "/" +
                  shown(renderer.layouts[0].author_direction),
              c.stored)
        << c.name;
  }
}

TEST_F(ImportCoverTest, WithoutARendererTheCustomModeStillFailsAndTheSystemModeGivesNoCover) {
  const std::string plain = enqueue_file("p.epub", test_support::small_epub("Plain"), "P.epub");
  // No mode is set yet, so the system default applies. A missing renderer is tolerated there and
  // the book is imported with cover type none.
  ASSERT_TRUE(drain(nullptr));
  EXPECT_EQ(column(plain, "cover_source_type"), "none");
  set_default_cover(R"({"mode":"custom"})");
  const std::string custom = enqueue_file("c.epub", test_support::small_epub("Custom"), "C.epub");
  // The drain itself still succeeds. The failure is recorded on the job, with its reason in
  // last_error, so one bad job does not turn into an error of the whole run.
  ASSERT_TRUE(drain(nullptr));
  EXPECT_EQ(job_column(custom, "status"), "failed");
  EXPECT_EQ(job_column(custom, "last_error"), "default cover rendering unavailable");
}

TEST_F(ImportCoverTest, ARendererThatFailsLeavesTheBookWithoutACover) {
  // Unlike a null renderer this one exists and is called, but gives no picture. In system mode the
  // import still finishes, with no cover path in the row.
  FakeRenderer renders_nothing(false);
  const std::string uuid = enqueue_file("p.epub", test_support::small_epub("Plain"), "P.epub");
  ASSERT_TRUE(drain(&renders_nothing));
  EXPECT_EQ(job_column(uuid, "status"), "done");
  EXPECT_EQ(column(uuid, "cover_source_type"), "none");
  EXPECT_EQ(column(uuid, "cover_path"), "(null)");
}

// Draws each title as a picture of its own size, from any thread, and
// notes the digest of what it drew.
class SizedByTitleRenderer : public covers::CoverRenderer {
 public:
  Result<std::optional<covers::RenderedCover>> render_generated_cover(
      const covers::GeneratedCoverLayout& layout) const override {
    const std::string png =
        covers::test_support::png_bytes(10 + static_cast<uint32_t>(layout.title.size()), 15);
    // Taken after the picture is made, so drawing can overlap between threads and only the shared
    // notes are serialised.
    std::lock_guard lock(mutex_);
    ++calls;
    drawn[layout.title] = sha256_hex(png);
    return std::optional<covers::RenderedCover>(covers::RenderedCover{
        base64_encode({reinterpret_cast<const uint8_t*>(png.data()), png.size()}), "image/png"});
  }
  // Written under the mutex but read by the test without it, which is sound only after the drawing
  // threads have been joined. It is mutable because the render method is const.
  mutable int calls = 0;
  mutable std::map<std::string, std::string> drawn;

 private:
  mutable std::mutex mutex_;
};

TEST_F(ImportCoverTest, CoversDrawnBesideTheDrainGoToTheirOwnBooks) {
  struct Case {
    const char* name;
    bool runs;  // the work runs on threads of its own, or is dropped unrun
  };
  // The dropped case stands for a host that accepts work and never runs it. The drain must neither
  // wait for such a picture nor lose it, but draw it itself.
  for (const Case c : {Case{"run beside", true}, Case{"dropped", false}}) {
    std::vector<std::string> books;
    for (const char* title : {"One", "Number Two", "The Third One"}) {
      books.push_back(enqueue_file(std::string(c.name) + title + ".epub",
                                   test_support::small_epub(std::string(c.name) + " " + title),
                                   std::string(title) + ".epub"));
    }
    SizedByTitleRenderer renderer;
    std::vector<std::thread> threads;
    ImportDrainContext context;
    context.cover_renderer = &renderer;
    // The vector has no lock, so this relies on run_beside being called from one thread at a time.
    // In the dropped case the work is destroyed unrun when the callback returns.
    context.run_beside = [&](std::function<void()> work) {
      if (c.runs) threads.emplace_back(std::move(work));
    };
    auto result = run_import_drain(runtime_, conn_, context, 500);
    // Joined before any assertion, because a failed ASSERT leaves the function and destroying a
    // joinable thread ends the program. Joining also makes the renderer's notes complete and
    // readable without the lock.
    for (auto& t : threads) t.join();
    ASSERT_TRUE(result) << c.name;
    // Compares order as well as content: books finish in the order they were queued, whichever
    // picture was ready first.
    EXPECT_EQ(result->completed_book_uuids, books) << c.name;
    EXPECT_EQ(renderer.calls, 3) << c.name;  // once per book, ahead or in turn
    if (c.runs) EXPECT_EQ(threads.size(), 3u);
    for (const auto& uuid : books) {
      EXPECT_EQ(column(uuid, "cover_source_type"), "generated") << c.name;
      // Finds the digest by the title in the row, so the check fails if two books swap covers even
      // though both have one.
      EXPECT_EQ(column(uuid, "cover_sha256"), renderer.drawn[column(uuid, "title")]) << c.name;
    }
  }
}

TEST_F(ImportCoverTest, AJobWaitsForItsPictureAndResumesOnceItArrives) {
  // Store a picture, note its record, then take the file away again.
  const std::string png = covers::test_support::png_bytes(120, 180);
  auto stored = covers::store_default_cover_image(
      dir_, std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(png.data()), png.size()),
      "sea.png");
  ASSERT_TRUE(stored);
  const fs::path file = covers::default_cover_image_path(dir_, stored->sha256);
  // Keeps the bytes of the stored file itself, so that exactly this content can be put back under
  // the same path later.
  const std::string jpeg = covers::test_support::read_file(file);
  fs::remove(file);
  // The setting now names a picture by digest and size that has no file, as when the record
  // arrives ahead of the picture.
  set_default_cover(R"({"mode":"custom","images":[{"sha256":")" + stored->sha256 +
                    R"(","size_bytes":)" + std::to_string(stored->size_bytes) + "}]}");

  FakeRenderer renderer;
  const std::string uuid = enqueue_file("w.epub", test_support::small_epub("Waiting"), "W.epub");
  ASSERT_TRUE(drain(&renderer));
  // The missing picture holds the job instead of failing it: failure_code gives the reason,
  // last_error stays empty and no book row is made.
  EXPECT_EQ(job_column(uuid, "status"), "awaiting_metadata");
  EXPECT_EQ(job_column(uuid, "failure_code"), "default_cover_pending");
  EXPECT_EQ(job_column(uuid, "last_error"), "(null)");
  EXPECT_EQ(integer("SELECT COUNT(*) FROM books WHERE uuid = '" + uuid + "'"), 0);

  // Still missing: the job stays held.
  EXPECT_EQ(requeue_default_cover_pending_imports(conn_, dir_.string(), 600).value(), 0u);
  EXPECT_EQ(job_column(uuid, "status"), "awaiting_metadata");

  covers::test_support::write_file(file, jpeg);
  // The return value counts the jobs released. The picture is back, so the one held job is queued
  // again, its failure code is cleared and updated_at takes the time passed in.
  EXPECT_EQ(requeue_default_cover_pending_imports(conn_, dir_.string(), 700).value(), 1u);
  EXPECT_EQ(job_column(uuid, "status"), "queued");
  EXPECT_EQ(job_column(uuid, "failure_code"), "(null)");
  EXPECT_EQ(integer("SELECT updated_at FROM book_import_jobs WHERE book_uuid = '" + uuid + "'"),
            700);
  // The job is queued by now and no longer held, so a repeated call finds nothing to release.
  EXPECT_EQ(requeue_default_cover_pending_imports(conn_, dir_.string(), 800).value(), 0u);

  ASSERT_TRUE(drain(&renderer));
  EXPECT_EQ(job_column(uuid, "status"), "done");
  EXPECT_EQ(column(uuid, "cover_source_type"), "manual");
}

TEST_F(ImportCoverTest, TheSystemModeReleasesEveryHeldJob) {
  const std::string a = enqueue_file("a.epub", test_support::small_epub("A"), "A.epub");
  const std::string b = enqueue_file("b.epub", test_support::small_epub("B"), "B.epub");
  // Puts both jobs on hold directly, without a drain or a missing picture, since only the release
  // is under test.
  exec(
      "UPDATE book_import_jobs SET status = 'awaiting_metadata', failure_code = "
      "'default_cover_pending'");
  // Unreadable input on one job shows that release in system mode does not depend on parsing it.
  exec("UPDATE book_import_jobs SET input_json = 'not json' WHERE book_uuid = '" + b + "'");
  set_default_cover(R"({"mode":"system"})");
  // No data folder is given: the system cover needs no stored picture, so there is no file to look
  // for and both jobs are released.
  EXPECT_EQ(requeue_default_cover_pending_imports(conn_, std::nullopt, 900).value(), 2u);
  EXPECT_EQ(job_column(a, "status"), "queued");
  EXPECT_EQ(job_column(b, "status"), "queued");
}

}  // namespace
}  // namespace bq::books
