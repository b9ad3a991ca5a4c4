/*
 * Checks the cache with real files in a temporary directory: texts are put, the file is left alone
 * or altered, and take must hand the text over or refuse it. A second part checks the capacity
 * limit.
 */
#include "core/services/books/extracted_texts.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>

#include "testing/archive/zip_writer.h"

namespace bq::books {
namespace {

namespace fs = std::filesystem;
using formats::archive::testing::TempDir;
using formats::book_extractor::BookTextExtraction;

BookTextExtraction text_of(const std::string& words) {
  BookTextExtraction text;
  text.chunks.resize(1);
  text.chunks[0].text = words;
  return text;
}

void write(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// A text is handed over once, and only for the very file it was read from:
// a file written again, replaced or gone, or a book whose text did not fit,
// is read from its file.
TEST(ExtractedBookTextsTest, ATextIsTakenOnceAndOnlyForItsOwnFile) {
  TempDir dir;
  struct Case {
    std::string name;
    std::function<void(const fs::path&)> meanwhile;
    bool kept;
  };
  // The replacement file has the same bytes and length as the first, so size alone could not tell
  // them apart; the rewritten one differs in length.
  const std::vector<Case> cases = {
      {"untouched", [](const fs::path&) {}, true},
      {"written again", [](const fs::path& p) { write(p, "other bytes, longer"); }, false},
      {"replaced by another file",
       [](const fs::path& p) {
         write(fs::path(p).concat(".new"), "book bytes");
         fs::rename(fs::path(p).concat(".new"), p);
       },
       false},
      {"gone", [](const fs::path& p) { fs::remove(p); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path file = dir.path() / "book.epub";
    write(file, "book bytes");
    ExtractedBookTexts texts;
    // The second put for the same book must win, and the bytes of this one must be given back, or
    // the total below would not reach 0.
    texts.put("b1", file, text_of("a stale version"));
    texts.put("b1", file, text_of("harbour lights"));
    c.meanwhile(file);
    auto taken = texts.take("b1", file);
    EXPECT_EQ(taken.has_value(), c.kept);
    if (taken) EXPECT_EQ(taken->chunks[0].text, "harbour lights");
    EXPECT_FALSE(texts.take("b1", file)) << "handed over twice";
    // Holds for refused texts too, since a failed take also drops the entry.
    EXPECT_EQ(texts.size_bytes(), 0u);
  }

  const fs::path file = dir.path() / "small.epub";
  write(file, "book bytes");
  // With room for 1000 bytes, five letters and one chunk struct fit, while 2000 letters exceed the
  // limit even in an empty cache.
  ExtractedBookTexts small(1000);
  small.put("fits", file, text_of("short"));
  small.put("too long", file, text_of(std::string(2000, 'x')));
  EXPECT_TRUE(small.take("fits", file));
  EXPECT_FALSE(small.take("too long", file));
}

}  // namespace
}  // namespace bq::books
