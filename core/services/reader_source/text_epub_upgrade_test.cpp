/*
 * Runs the upgrade against a test database and a temporary application directory, with real
 * conversions of small sources. Most tests plan a book, build it, change something in between
 * where needed, and then apply. They check the returned value together with what is left behind:
 * the revision row, the index job, the files and the number of staging directories. Failure and
 * stale cases matter as much as success, since both must leave rows and directories as they were.
 */
#include "core/services/reader_source/text_epub_upgrade.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "core/db/rows/books/book_rows.h"
#include "core/library/books/books_test_support.h"
#include "core/services/reader_source/reader_source.h"
#include "core/services/text_epub/text_epub_conversion.h"

namespace bq::reader_source {
namespace {

namespace fs = std::filesystem;

// The database connection and helpers such as exec, text, queued and intents come from the base
// fixture; this class adds the files on disk.
class TextEpubUpgradeTest : public library::books::test_support::BooksTest {
 protected:
  void SetUp() override {
    BooksTest::SetUp();
    // mkdtemp replaces the X characters in place, so the string must be writable and holds the
    // real directory name afterwards.
    std::string pattern =
        (std::filesystem::temp_directory_path() / "bq_text_epub_upgrade_XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    // The application directory is a child of the temporary one, which is why TearDown removes the
    // parent.
    app_ = fs::path(pattern) / "app";
    fs::create_directories(app_ / "books");
  }
  void TearDown() override { fs::remove_all(app_.parent_path()); }

  // A book whose source is books/{file} with `content`, at `revision`
  // (none: no revision row).
  void add_book(std::string_view uuid, std::string_view file, std::optional<std::string> revision,
                std::string_view content = "Chapter 1\n\nSome text.\n") {
    // The temporary stream closes at the end of the statement, so the content is on disk before a
    // plan takes the fingerprint.
    std::ofstream(app_ / "books" / file) << content;
    // The added time 7 is the value that the planning test expects to find in the plan.
    exec(
        fmt::format("INSERT INTO books(uuid, title, author, path, added_at, updated_at) "
                    "VALUES ('{}', 'Title', 'Author', 'books/{}', 7, 7)",
                    uuid, file));
    if (revision) {
      exec(fmt::format(
          "INSERT INTO text_epub_revisions(book_uuid, revision, updated_at) VALUES ('{}', '{}', 1)",
          uuid, *revision));
    }
  }

  Result<std::optional<TextEpubUpgradePlan>> prepare(std::string_view uuid) {
    return prepare_text_epub_upgrade(conn_, app_, uuid);
  }

  // ASSERT macros cannot be used in a function that returns a value, so a failure is recorded with
  // EXPECT and an empty plan is returned.
  TextEpubUpgradePlan plan(std::string_view uuid) {
    auto p = prepare(uuid);
    EXPECT_TRUE(p && *p) << uuid << (p ? "" : p.error().display());
    return p && *p ? **p : TextEpubUpgradePlan{};
  }

  // The staging directories below reader-cache.
  size_t staging_dirs() {
    size_t n = 0;
    std::error_code ec;
    // With the error code overload a missing reader-cache gives an empty iteration, so the count
    // is 0 and nothing is thrown.
    for (const auto& entry : fs::directory_iterator(app_ / "reader-cache", ec)) {
      if (entry.path().filename().string().starts_with(kTextEpubStagingPrefix)) ++n;
    }
    return n;
  }

  // None when the book has no revision row, which is different from a stored "v3".
  std::optional<std::string> revision(std::string_view uuid) {
    return opt_text(
        fmt::format("SELECT revision FROM text_epub_revisions WHERE book_uuid = '{}'", uuid));
  }

  // Passed to the upgrade as the data directory; sources lie in its "books" folder.
  fs::path app_;
};

// Each book pairs an extension with a stored revision. The upper-case .TXT shows that case does
// not matter, and the .md book holding txt-v5 shows that a current revision of the wrong kind is
// still planned.
TEST_F(TextEpubUpgradeTest, WhichBooksArePlanned) {
  add_book("legacy", "legacy.txt", std::nullopt);
  add_book("v4", "v4.TXT", "txt-v4");
  add_book("v5", "v5.txt", "txt-v5");
  add_book("md-current", "m.markdown", "markdown-v5");
  add_book("md-v4", "p.md", "markdown-v4");
  add_book("md-v3", "n.md", "v3");
  add_book("md-wrong-kind", "o.md", "txt-v5");
  add_book("epub", "e.epub", std::nullopt);
  add_book("later", "later.txt", "txt-v9");
  // Inserted directly because add_book would also write the source file, and this book must not
  // have one.
  exec(
      "INSERT INTO books(uuid, title, path, added_at, updated_at) "
      "VALUES ('gone', 'G', 'books/gone.txt', 1, 1)");
  // The planned flag is only read when the expected error is empty.
  struct Case {
    const char* uuid;
    bool planned;
    std::string error;
  };
  const Case cases[] = {
      {"legacy", true, ""},
      {"v4", true, ""},
      {"v5", false, ""},
      {"md-current", false, ""},
      {"md-v4", true, ""},
      {"md-v3", true, ""},
      {"md-wrong-kind", true, ""},
      {"epub", false, "text EPUB upgrade is unavailable"},
      {"gone", false, "text EPUB upgrade is unavailable"},
      {"later", false, "unsupported text EPUB converter revision: txt-v9"},
      {"unknown", false, "book not found"},
  };
  for (const auto& c : cases) {
    auto p = prepare(c.uuid);
    // A row with an error expects the call itself to fail. The other rows expect success, with or
    // without a plan inside.
    if (!c.error.empty()) {
      ASSERT_FALSE(p) << c.uuid;
      EXPECT_EQ(p.error().display(), c.error) << c.uuid;
      continue;
    }
    ASSERT_TRUE(p) << c.uuid << ": " << p.error().display();
    EXPECT_EQ(p->has_value(), c.planned) << c.uuid;
  }
  const auto legacy = plan("legacy");
  EXPECT_EQ(legacy.source_path, app_ / "books" / "legacy.txt");
  EXPECT_EQ(legacy.source_file_name, "legacy.txt");
  EXPECT_EQ(legacy.stored_revision, std::nullopt);
  EXPECT_EQ(legacy.added_at, 7);
  EXPECT_EQ(legacy.author, "Author");
}

TEST_F(TextEpubUpgradeTest, AnAppliedUpgradeRecordsTheRevisionAndPutsTheEpubInPlace) {
  add_book("b", "b.txt", std::nullopt);
  auto build = build_text_epub_upgrade(plan("b"));
  ASSERT_TRUE(build.staged) << build.staged.error().display();
  // The build leaves exactly one staging directory, which the apply step must clear later.
  EXPECT_EQ(staging_dirs(), 1u);
  // Copied now because the build is moved into the apply call below and must not be read after
  // that.
  const fs::path target = build.staged->target_path;
  EXPECT_EQ(target.parent_path(), text_epub::text_epub_cache_dir(app_, "b"));
  // The legacy file of the book's earlier publication and its sidecar.
  const fs::path legacy = text_epub::text_epub_output_path(
      app_, "b", build.staged->previous_key, domain::TextEpubConverterRevision::kV3, "");
  // The book never had a real v3 conversion here, so its directory and files are made by hand at
  // the path the upgrade will compute.
  fs::create_directories(legacy.parent_path());
  std::ofstream(legacy) << "old";
  std::ofstream(text_epub::text_decoder_marker_path(legacy)) << "text-decoding-v1";

  auto applied = apply_text_epub_upgrade(conn_, std::move(build), 100);
  ASSERT_TRUE(applied) << applied.error().display();
  ASSERT_TRUE(*applied);
  EXPECT_EQ(**applied, target.string());
  EXPECT_TRUE(fs::is_regular_file(target));
  EXPECT_FALSE(fs::exists(legacy));
  EXPECT_FALSE(fs::exists(text_epub::text_decoder_marker_path(legacy)));
  EXPECT_EQ(staging_dirs(), 0u);
  EXPECT_EQ(revision("b"), "txt-v5");
  // The job must be queued as a rebuild, not just exist.
  EXPECT_EQ(text("SELECT work_kind || ':' || status FROM book_index_jobs WHERE book_uuid = 'b'"),
            "book_index_rebuild:queued");
  EXPECT_EQ(queued("cloud_book"), std::vector<std::string>{"b"});
  EXPECT_EQ(intents().size(), 1u);
  // The book is now up to date.
  auto again = prepare("b");
  // Success with no plan inside means there is nothing left to upgrade.
  ASSERT_TRUE(again);
  EXPECT_FALSE(*again);
}

// The revision must advance although the file is not moved: an existing target skips only the
// rename, not the row changes.
TEST_F(TextEpubUpgradeTest, AnExistingTargetIsKeptAndTheStagedFileGoesWithItsDirectory) {
  add_book("b", "b.md", "v3", "# One\n\nText.\n");
  auto build = build_text_epub_upgrade(plan("b"));
  ASSERT_TRUE(build.staged) << build.staged.error().display();
  const fs::path target = build.staged->target_path;
  fs::create_directories(target.parent_path());
  // This content could not come from the converter, so finding it again proves that the target was
  // not overwritten.
  std::ofstream(target) << "kept";
  auto applied = apply_text_epub_upgrade(conn_, std::move(build), 100);
  ASSERT_TRUE(applied && *applied);
  std::ifstream in(target);
  std::string content((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(content, "kept");
  EXPECT_EQ(staging_dirs(), 0u);
  EXPECT_EQ(revision("b"), "markdown-v5");
}

// A Markdown book converted by an earlier revision keeps the publication
// cached under that revision's name, whatever the converter does now; the
// upgrade builds it again under the current name and stores the revision.
TEST_F(TextEpubUpgradeTest, AMarkdownV4BookIsConvertedAgainAsMarkdownV5) {
  add_book("b", "b.md", "markdown-v4", "# One\n\nA line<br>break.\n");
  // Converting straight into the application directory puts the old publication where a real one
  // would lie, under the name of its own revision.
  text_epub::TextEpubConversionRequest request;
  request.data_dir = app_;
  request.book_uuid = "b";
  request.source_path = app_ / "books" / "b.md";
  request.title = "Title";
  request.author = "Author";
  request.revision = domain::TextEpubConverterRevision::kMarkdownV4;
  auto old = text_epub::convert_text_to_epub(request);
  ASSERT_TRUE(old) << old.error().display();
  // Only the bytes are replaced, the name stays. Since the new target has a different name, the
  // upgrade cannot take this file for its own target and skip the move.
  std::ofstream(old->epub_path, std::ios::trunc) << "made by the old converter";

  auto build = build_text_epub_upgrade(plan("b"));
  ASSERT_TRUE(build.staged) << build.staged.error().display();
  EXPECT_EQ(build.staged->revision, domain::TextEpubConverterRevision::kMarkdownV5);
  const fs::path target = build.staged->target_path;
  EXPECT_NE(target, old->epub_path);
  EXPECT_NE(target.filename().string().find(".markdown-v5."), std::string::npos);
  auto applied = apply_text_epub_upgrade(conn_, std::move(build), 100);
  ASSERT_TRUE(applied && *applied);
  EXPECT_EQ(revision("b"), "markdown-v5");
  EXPECT_EQ(text("SELECT work_kind FROM book_index_jobs WHERE book_uuid = 'b'"),
            "book_index_rebuild");
  EXPECT_EQ(queued("cloud_book"), std::vector<std::string>{"b"});
  // Opening the book now reads the new publication.
  auto book = db::get_book(conn_, "b");
  ASSERT_TRUE(book && *book);
  // The row passed here was read after the upgrade, because it carries the stored revision.
  auto opened = load_reader_book_source(conn_, app_, **book);
  ASSERT_TRUE(opened) << opened.error().display();
  EXPECT_EQ(*opened, target);
  auto again = prepare("b");
  ASSERT_TRUE(again);
  EXPECT_FALSE(*again);
}

// Each change breaks one condition of the apply step, and all must end the same way: success with
// none, no job, no staging directory and no published file.
TEST_F(TextEpubUpgradeTest, AStalePlanChangesNothing) {
  struct Case {
    const char* what;
    std::function<void()> change;
  };
  // The changes run between build and apply. The revision case goes from no row to txt-v4, and the
  // last case removes the book row itself.
  const Case cases[] = {
      {"source replaced",
       [this] { std::ofstream(app_ / "books" / "b.txt") << "Another, longer text.\n"; }},
      {"renamed", [this] { exec("UPDATE books SET title = 'New'"); }},
      {"author changed", [this] { exec("UPDATE books SET author = NULL"); }},
      {"revision changed",
       [this] {
         exec(
             "INSERT INTO text_epub_revisions(book_uuid, revision, updated_at) "
             "VALUES ('b', 'txt-v4', 1)");
       }},
      {"heading pattern set",
       [this] {
         exec(
             "INSERT OR REPLACE INTO settings(key, value, updated_at) "
             "VALUES ('import.text_heading_regex', '^Part', 1)");
       }},
      {"book deleted", [this] { exec("DELETE FROM books"); }},
  };
  for (const auto& c : cases) {
    // The previous round's change is still in the database, so each round starts by clearing the
    // rows it may have touched.
    exec("DELETE FROM books");
    exec("DELETE FROM text_epub_revisions");
    exec("DELETE FROM settings WHERE key = 'import.text_heading_regex'");
    add_book("b", "b.txt", std::nullopt);
    auto build = build_text_epub_upgrade(plan("b"));
    ASSERT_TRUE(build.staged) << c.what;
    c.change();
    // Taken after the change, because one of the changes writes the revision row itself. What
    // counts is that apply alters nothing further.
    const auto before = revision("b");
    auto applied = apply_text_epub_upgrade(conn_, std::move(build), 100);
    ASSERT_TRUE(applied) << c.what << ": " << applied.error().display();
    EXPECT_FALSE(*applied) << c.what;
    EXPECT_EQ(revision("b"), before) << c.what;
    EXPECT_EQ(text("SELECT CAST(COUNT(*) AS TEXT) FROM book_index_jobs"), "0") << c.what;
    EXPECT_EQ(staging_dirs(), 0u) << c.what;
    // The build has already created reader-cache, so the check looks at the book's own directory
    // below the data directory.
    EXPECT_FALSE(fs::exists(text_epub::text_epub_cache_dir(app_, "b"))) << c.what;
  }
}

TEST_F(TextEpubUpgradeTest, AFailedBuildIsReportedOnlyWhileTheBookIsUnchanged) {
  add_book("b", "b.txt", std::nullopt);
  // A file where the reader cache directory must be: the build cannot start.
  std::ofstream(app_ / "reader-cache") << "";
  // The unchanged round comes first and writes nothing, so the second round plans the same book
  // from the same state before renaming it.
  for (bool changed : {false, true}) {
    auto build = build_text_epub_upgrade(plan("b"));
    ASSERT_FALSE(build.staged);
    if (changed) exec("UPDATE books SET title = 'Renamed'");
    auto applied = apply_text_epub_upgrade(conn_, std::move(build), 100);
    // The same build error is dropped once the book differs from the plan, and the call succeeds
    // with none.
    if (changed) {
      ASSERT_TRUE(applied) << applied.error().display();
      EXPECT_FALSE(*applied);
    } else {
      ASSERT_FALSE(applied);
      // The text is that of the system error met when creating the cache directory, carried
      // through the build to the apply call.
      EXPECT_NE(applied.error().display().find("Not a directory"), std::string::npos)
          << applied.error().display();
    }
    EXPECT_EQ(revision("b"), std::nullopt);
    EXPECT_EQ(text("SELECT CAST(COUNT(*) AS TEXT) FROM book_index_jobs"), "0");
  }
}

// The lone parenthesis is not a valid pattern, so the build fails after its staging directory was
// made.
TEST_F(TextEpubUpgradeTest, AConversionFailureRemovesItsStagingDirectory) {
  add_book("b", "b.txt", std::nullopt);
  exec(
      "INSERT OR REPLACE INTO settings(key, value, updated_at) "
      "VALUES ('import.text_heading_regex', '(', 1)");
  auto build = build_text_epub_upgrade(plan("b"));
  ASSERT_FALSE(build.staged);
  // Checked before apply, so it is the build itself that has cleaned up.
  EXPECT_EQ(staging_dirs(), 0u);
  auto applied = apply_text_epub_upgrade(conn_, std::move(build), 100);
  // The setting still equals the planned one, so the plan holds and the build's error is returned.
  EXPECT_FALSE(applied);
}

}  // namespace
}  // namespace bq::reader_source
