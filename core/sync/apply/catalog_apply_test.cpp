#include "core/sync/apply/catalog_apply.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "core/sync/local_state/local_state_test_support.h"

namespace bq::sync::apply {
namespace {

// A pulled catalogue entry names the converter revision of the peer's text
// book: a later revision of the same converter is taken (and the book
// indexed again), an earlier one or one that does not fit the source keeps
// the local revision, which is published again; one this build does not know
// keeps it too, and the rest of the entry applies.
class CatalogRevisionTest : public local_state::test_support::FileDatabaseTest {};

TEST_F(CatalogRevisionTest, ALaterRevisionOfTheSameConverterIsTakenAndOlderValuesStillRead) {
  struct Case {
    const char* file;
    std::optional<std::string> local;   // none: no revision row ("v3")
    std::optional<std::string> remote;  // none: the entry carries null
    std::optional<std::string> stored;
    bool republished;
  };
  const Case cases[] = {
      {"a.md", "markdown-v4", "markdown-v5", "markdown-v5", false},
      {"a.md", "markdown-v5", "markdown-v4", "markdown-v5", true},
      {"a.md", "markdown-v4", "markdown-v4", "markdown-v4", false},
      {"a.markdown", std::nullopt, "markdown-v4", "markdown-v4", false},
      {"a.md", std::nullopt, "markdown-v5", "markdown-v5", false},
      {"a.md", "markdown-v5", std::nullopt, "markdown-v5", true},
      {"a.txt", "txt-v4", "txt-v5", "txt-v5", false},
      {"a.txt", "txt-v5", "txt-v4", "txt-v5", true},
      {"a.txt", "txt-v5", "markdown-v5", "txt-v5", true},
      // A revision this build does not know keeps the local one, and is
      // not answered with it: the newer peer would answer back.
      {"a.md", "markdown-v5", "markdown-v9", "markdown-v5", false},
      {"a.md", std::nullopt, "MARKDOWN-V5", std::nullopt, false},
      {"a.txt", "txt-v5", "", "txt-v5", false},
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string uuid = fmt::format("book-{}", ++n);
    SCOPED_TRACE(
        fmt::format("{} {} <- {}", c.file, c.local.value_or("none"), c.remote.value_or("null")));
    exec(fmt::format(
        "INSERT INTO books (uuid, title, path, added_at, updated_at) VALUES ('{}', 'T', "
        "'books/{}', 1, 10)",
        uuid, c.file));
    if (c.local) {
      exec(
          fmt::format("INSERT INTO text_epub_revisions (book_uuid, revision, updated_at) VALUES "
                      "('{}', '{}', 1)",
                      uuid, *c.local));
    }
    records::CloudBookCatalogEntry entry;
    entry.book_uuid = uuid;
    entry.title = "T";
    entry.author = "Peer";
    entry.text_epub_revision = c.remote;
    entry.source_updated_at = 20;  // the entry's metadata is the newer
    auto applied = apply_catalog_entries(conn_, dir_, {entry}, {}, {}, 50);
    ASSERT_TRUE(applied) << applied.error().display();
    EXPECT_EQ(
        text(fmt::format("SELECT revision FROM text_epub_revisions WHERE book_uuid = '{}'", uuid)),
        c.stored);
    // The entry's other fields apply whatever its revision.
    EXPECT_EQ(text(fmt::format("SELECT author FROM books WHERE uuid = '{}'", uuid)), "Peer");
    const bool republished = !applied->local_wins.empty();
    EXPECT_EQ(republished, c.republished);
    const bool taken = c.stored != c.local;
    EXPECT_EQ(
        integer(fmt::format("SELECT COUNT(*) FROM book_index_jobs WHERE book_uuid = '{}'", uuid)),
        taken ? 1 : 0);
  }
}

}  // namespace
}  // namespace bq::sync::apply
