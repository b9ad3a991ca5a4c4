/*
 * Fixes, in tables of inputs and expected results, how object names and remote paths are formed
 * and checked. The tests pass text and plain records in and compare what comes back, with no
 * storage provider set up. Because the expected paths are spelled out as literals, they also fix
 * the remote layout, so a changed root or naming rule fails here.
 */
#include "core/sync/log/objects/object_paths.h"

#include <gtest/gtest.h>

namespace bq::sync::log::objects {
namespace {

// A valid digest of 64 lower-case hex digits. The cover cases derive bad ones from it: substr(1)
// leaves 63 digits, and adding a g restores the length but not the hex form.
const std::string kDigest(64, 'a');

TEST(ObjectPaths, ObjectNamesFromDigests) {
  struct Case {
    std::string input;
    std::string name;
  };
  // The second case is a space, 32 + 32 = 64 digits and a tab, and still yields the lower-case
  // digest, so outer whitespace does not count. Empty input and .. must not become path segments,
  // hence the name item.
  const Case cases[] = {
      {std::string(64, 'A'), std::string(64, 'a')},
      {" " + std::string(32, 'F') + std::string(32, '0') + "\t",
       std::string(32, 'f') + std::string(32, '0')},
      // 63 digits are no digest, but they are already a safe name.
      {std::string(63, 'B'), std::string(63, 'b')},
      {"", "item"},
      {"ab/cd", "ab_cd"},
      {"..", "item"},
  };
  for (const Case& c : cases) EXPECT_EQ(object_name_for_hash(c.input), c.name) << c.input;
}

TEST(ObjectPaths, SafeFileComponents) {
  struct Case {
    std::string input;
    std::string safe;
  };
  const Case cases[] = {
      {" .. ", "item"},
      {".", "item"},
      {"\xC3\xA9.ttf", "_.ttf"},            // one underscore for a two-byte letter
      {"\xF0\x9F\x93\x96 book", "__book"},  // a four-byte character, then a space
      {"a-b_c.D9", "a-b_c.D9"},
      {"x:y*z", "x_y_z"},
  };
  for (const Case& c : cases) EXPECT_EQ(safe_file_component(c.input), c.safe) << c.input;
}

TEST(ObjectPaths, ContentObjectPathsOfTheCurrentLayout) {
  struct Case {
    std::string path;
    std::optional<std::string> normal;
  };
  // A path comes back normalised or not at all. A book needs exactly one name segment, a cover a
  // folder and 64 hex digits, whose letter case is kept.
  const Case cases[] = {
      {"Brindlequay/v3/objects/books/x", "Brindlequay/v3/objects/books/x"},
      {"/Brindlequay//v3/objects/fonts/f", "Brindlequay/v3/objects/fonts/f"},
      {"Brindlequay/v3/objects/books/", std::nullopt},
      {"Brindlequay/v3/objects/books/a/b", std::nullopt},
      {"Brindlequay/v3/objects/covers/book-1/" + kDigest,
       "Brindlequay/v3/objects/covers/book-1/" + kDigest},
      {"Brindlequay/v3/objects/covers/book-1/" + std::string(32, 'A') + std::string(32, '9'),
       "Brindlequay/v3/objects/covers/book-1/" + std::string(32, 'A') + std::string(32, '9')},
      {"Brindlequay/v3/objects/covers/book-1/" + kDigest.substr(1), std::nullopt},
      {"Brindlequay/v3/objects/covers/book-1/" + kDigest.substr(1) + "g", std::nullopt},
      {"Brindlequay/v3/objects/covers/book-1/" + kDigest + "/x", std::nullopt},
      {"Brindlequay/v3/objects/covers//" + kDigest, std::nullopt},
      {"Brindlequay/books/x", std::nullopt},
      {"Brindlequay/fonts/x", std::nullopt},
      {"Brindlequay/v3/objects/../x", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(content_object_path(c.path), c.normal) << c.path;
}

TEST(ObjectPaths, PathsCheckedAgainstTheRootTheirPrefixSelects) {
  struct Case {
    std::string path;
    std::string outcome;
  };
  // The start of the text selects the root, then whole segments are compared: fontsx selects the
  // fonts root and is refused for not lying under it. A path that matches no content root, such as
  // v3/heads, is held against the earlier books root.
  const Case cases[] = {
      {"Brindlequay/v3/objects/covers", "Brindlequay/v3/objects/covers"},
      {"Brindlequay/v3/objects/fonts/f.ttf", "Brindlequay/v3/objects/fonts/f.ttf"},
      {"Brindlequay/books/a.epub", "Brindlequay/books/a.epub"},
      {"Brindlequay/fonts/a.ttf", "Brindlequay/fonts/a.ttf"},
      {"Brindlequay/v3/heads/w.json",
       "cloud path Brindlequay/v3/heads/w.json is not under Brindlequay/books"},
      {"Brindlequay/v3/objects/fontsx/a",
       "cloud path Brindlequay/v3/objects/fontsx/a is not under Brindlequay/v3/objects/fonts"},
      // A prefix chosen before normalisation: a leading slash falls back to
      // the earlier books root.
      {"/Brindlequay/v3/objects/books/a",
       "cloud path /Brindlequay/v3/objects/books/a is not under Brindlequay/books"},
      {"Brindlequay/books/../x", "cloud path contains unsafe segment: Brindlequay/books/../x"},
  };
  for (const Case& c : cases) {
    // One string covers both outcomes: the normalised path, or the error's text.
    const auto result = object_path_in_root(c.path);
    EXPECT_EQ(result ? *result : result.error().display(), c.outcome) << c.path;
  }
}

TEST(ObjectPaths, GarbageCandidatesOnlyUnderCurrentContentRoots) {
  std::vector<CloudFileBackedV3ContentGcCandidate> candidates;
  // Three of the seven are kept, in their given order. The leading space is not trimmed, so that
  // path is dropped, and so is the fonts root without a trailing slash, while covers/ passes.
  for (const char* path :
       {"Brindlequay/v3/objects/books/a", "Brindlequay/v3/transactions/t", "Brindlequay/books/b",
        "Brindlequay/v3/objects/covers/", "Brindlequay/v3/objects/fonts",
        " Brindlequay/v3/objects/fonts/f", "Brindlequay/v3/objects/fonts/f"}) {
    candidates.push_back({path, 1, std::nullopt, 0, std::nullopt});
  }
  std::vector<std::string> kept;
  for (const auto& c : v3_content_gc_candidates(candidates)) kept.push_back(c.path);
  EXPECT_EQ(kept, (std::vector<std::string>{"Brindlequay/v3/objects/books/a",
                                            "Brindlequay/v3/objects/covers/",
                                            "Brindlequay/v3/objects/fonts/f"}));
}

TEST(ObjectPaths, EntityTypesOfCollections) {
  EXPECT_EQ(entity_type_for_collection("cloud_notes"), "note");
  EXPECT_EQ(entity_type_for_collection("cloud_book_folder_memberships"), "book_folder_membership");
  EXPECT_EQ(entity_type_for_collection("cloud_reading_session_slices"), "reading_session_slice");
  // The lookup takes the exact name: a capital, a leading space or a lost prefix finds nothing.
  EXPECT_EQ(entity_type_for_collection("Cloud_notes"), std::nullopt);
  EXPECT_EQ(entity_type_for_collection(" cloud_notes"), std::nullopt);
  EXPECT_EQ(entity_type_for_collection("cloud_highlights"), "highlight");
  EXPECT_EQ(entity_type_for_collection("cloud_book_folders"), std::nullopt);
  EXPECT_EQ(entity_type_for_collection("highlights"), std::nullopt);
  EXPECT_EQ(entity_type_for_collection("CLOUD_NOTES"), std::nullopt);
}

}  // namespace
}  // namespace bq::sync::log::objects
