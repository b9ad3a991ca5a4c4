/*
 * Checks by one mixed list which values count as object references and that repeats collapse.
 */
#include "core/domain/cloud_object_refs.h"

#include <gtest/gtest.h>

namespace bq::domain {
namespace {

TEST(CloudObjectRefs, OnlyOurObjectNamesCountAndEachOnce) {
  // The first two values reduce to the same reference; the opaque id, the seven-byte `cloud:/`,
  // the empty string and the fonts path drop out.
  const std::vector<std::string> values = {
      " cloud://objects/abc?version=2#x ",
      "cloud://objects/abc",
      "Brindlequay/books/b1/book.epub",
      "Documents/Brindlequay/books/b2.epub#frag",
      "1AbCdEfGhIjK-opaque-drive-id",
      "cloud:/",
      "",
      "Brindlequay/fonts/f.ttf",
  };
  EXPECT_EQ(collect_cloud_object_ids(values),
            (std::vector<std::string>{"cloud://objects/abc", "Brindlequay/books/b1/book.epub",
                                      "Documents/Brindlequay/books/b2.epub"}));
}

}  // namespace
}  // namespace bq::domain
