#include "app/external_imports.h"

#include <gtest/gtest.h>

namespace bq::app {
namespace {

TEST(PendingImportArguments, SelectsOnlyNamesWithAnImportableExtension) {
  struct Case {
    const char* arg;
    bool selected;
  };
  const Case cases[] = {
      {"Book.EPUB", true},
      {"notes.md", true},
      {"x/archive.tar.zip", true},
      {"comic.CBZ", true},
      {"dir/./book.pdf", true},
      {"dir/book.fb2/", true},
      {"book.azw4", false},
      {"README", false},
      {".epub", false},
      {"book.", false},
      {"x/..", false},
      {".", false},
      {"", false},
      {"/", false},
      {"dir/.hidden.epub/..", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_pending_import_argument(c.arg), c.selected) << c.arg;
  }
}

TEST(PendingImportArguments, KeepsArgumentsAsGivenInOrderWithDuplicates) {
  const std::vector<std::string> args = {"--flag", "rel/a.epub", "b.txt", "rel/a.epub", "c.doc"};
  EXPECT_EQ(select_pending_import_paths(args),
            (std::vector<std::string>{"rel/a.epub", "b.txt", "rel/a.epub"}));
  EXPECT_TRUE(select_pending_import_paths({}).empty());
}

}  // namespace
}  // namespace bq::app
