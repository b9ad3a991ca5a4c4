/*
 * Runs the two upgrade commands against books made of a file on disk, a database row and an
 * optional revision row, and compares the JSON replies. The first test covers the decision to
 * offer an upgrade, the second the upgrade itself and the rows it leaves behind.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "app/commands/command_test_support.h"
#include "app/runtime/runtime.h"

namespace bq::app::testing {
namespace {

namespace fs = std::filesystem;

class TextEpubUpgradeCommandTest : public CommandTest {
 protected:
  void SetUp() override {
    CommandTest::SetUp();
    manage_states();
    // An output stream does not create missing directories, so without this `add_book` would write
    // no files and report nothing.
    fs::create_directories(dir_ / "app" / "books");
  }
  void TearDown() override {
    // The index worker that an upgrade starts.
    runtime::Runtime::shared().wait_idle();
    CommandTest::TearDown();
  }
  // Every file gets the same plain text, even one named .epub, so cases differ only in extension
  // and recorded revision. Passing nullopt leaves the book without a revision row.
  void add_book(const std::string& uuid, const std::string& file,
                std::optional<std::string> revision) {
    // The temporary stream closes at the end of this statement, so the text is on disk before a
    // command looks for it.
    std::ofstream(dir_ / "app" / "books" / file) << "Chapter 1\n\nText.\n";
    exec("INSERT INTO books(uuid, title, path, added_at, updated_at) VALUES ('" + uuid +
         "', 'T', 'books/" + file + "', 1, 1)");
    if (revision) {
      exec("INSERT INTO text_epub_revisions(book_uuid, revision, updated_at) VALUES ('" + uuid +
           "', '" + *revision + "', 1)");
    }
  }
};

TEST_F(TextEpubUpgradeCommandTest, Offers) {
  add_book("txt-v4", "a.TXT", "txt-v4");
  add_book("txt-v5", "b.txt", "txt-v5");
  add_book("markdown-current", "c.markdown", "markdown-v5");
  add_book("markdown-v4", "j.md", "markdown-v4");
  add_book("markdown-v3", "d.markdown", "v3");
  add_book("markdown-legacy", "e.markdown", std::nullopt);
  // A Markdown file with a text revision: the offer is expected although the number is 5, so the
  // kind in the revision has to match too.
  add_book("md-wrong-kind", "f.md", "txt-v5");
  add_book("epub", "g.epub", std::nullopt);
  add_book("deleted", "h.txt", std::nullopt);
  // The row stays while its file goes; the expected reply is null, not an error.
  fs::remove(dir_ / "app" / "books" / "h.txt");
  add_book("later", "i.txt", "txt-v9");
  const std::pair<std::string, std::string> cases[] = {
      {"txt-v4", R"({"source_format":"txt"})"},
      {"txt-v5", "null"},
      {"markdown-current", "null"},
      {"markdown-v4", R"({"source_format":"md"})"},
      {"markdown-v3", R"({"source_format":"md"})"},
      {"markdown-legacy", R"({"source_format":"md"})"},
      {"md-wrong-kind", R"({"source_format":"md"})"},
      {"epub", "null"},
      {"deleted", "null"},
      {"later", error_json("unexpected", "unsupported text EPUB converter revision: txt-v9")},
      {"unknown", error_json("book_not_found", "book not found")},
  };
  for (const auto& [uuid, reply] : cases) {
    EXPECT_EQ(call("get_text_epub_upgrade_offer", {{"bookUuid", uuid}}).json, reply) << uuid;
  }
}

TEST_F(TextEpubUpgradeCommandTest, UpgradesRecordTheCurrentRevision) {
  add_book("legacy", "a.txt", std::nullopt);
  add_book("current", "b.md", "markdown-v5");
  add_book("markdown-v4", "e.md", "markdown-v4");
  // The offer command answers null for such a book, but asking for the upgrade outright is an
  // error.
  add_book("epub", "c.epub", std::nullopt);
  add_book("later", "d.txt", "txt-v9");
  const std::pair<std::string, std::string> cases[] = {
      {"legacy", "null"},
      {"current", "null"},
      {"markdown-v4", "null"},
      {"epub", error_json("unexpected", "text EPUB upgrade is unavailable")},
      {"later", error_json("unexpected", "unsupported text EPUB converter revision: txt-v9")},
      {"unknown", error_json("book_not_found", "book not found")},
  };
  for (const auto& [uuid, reply] : cases) {
    EXPECT_EQ(call("upgrade_text_epub_schema", {{"bookUuid", uuid}}).json, reply) << uuid;
  }
  // This book began without a revision row, so a count of 1 shows that the upgrade added one.
  EXPECT_EQ(count("SELECT COUNT(*) FROM text_epub_revisions WHERE book_uuid = 'legacy' AND "
                  "revision = 'txt-v5'"),
            1);
  // The query does not look at the job's progress, only at its book and kind.
  EXPECT_EQ(count("SELECT COUNT(*) FROM book_index_jobs WHERE book_uuid = 'legacy' AND "
                  "work_kind = 'book_index_rebuild'"),
            1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM text_epub_revisions WHERE book_uuid = 'markdown-v4' AND "
                  "revision = 'markdown-v5'"),
            1);
  // Asking again closes the loop: the same book was offered an upgrade at markdown-v4 in the test
  // above, and the newly recorded revision ends that offer.
  EXPECT_EQ(call("get_text_epub_upgrade_offer", {{"bookUuid", "markdown-v4"}}).json, "null");
  // Nothing was converted for the book that was up to date.
  EXPECT_FALSE(fs::exists(dir_ / "app" / "reader-cache" / "current"));
  EXPECT_EQ(call("get_text_epub_upgrade_offer", {{"bookUuid", "legacy"}}).json, "null");
}

}  // namespace
}  // namespace bq::app::testing
