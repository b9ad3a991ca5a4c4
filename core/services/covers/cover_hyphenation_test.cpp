/*
 * Checks the choice of a dictionary file in a temporary directory, and the break points of words
 * against the dictionaries installed on the system. The first test depends only on file names,
 * because the lookup never opens what it finds. The second loads real patterns, so its expected
 * points hold only where those dictionaries are installed.
 */
#include "core/services/covers/cover_hyphenation.h"

#include <gtest/gtest.h>

#include "core/services/covers/cover_test_support.h"

namespace bq::covers {
namespace {

TEST(CoverHyphenation, FindsTheDictionaryOfALanguageTag) {
  test_support::TempDir dir;
  for (const char* name : {"hyph_en_US.dic", "hyph_en_GB.dic", "hyph_de.dic", "hyph_de_CH.dic",
                           "hyph_pt_BR.dic", "hyph_pt_PT.dic"}) {
    test_support::write_file(dir.path() / name, "UTF-8\n");
  }
  struct Case {
    const char* tag;
    const char* file;  // "" for none
  };
  // With no hyph_en.dic here, "EN" and "en-AU" take the first English file in sorted order, GB
  // before US. In "en-Latn-US" the second part has four letters, so it does not count as a region.
  const Case cases[] = {
      {"en-GB", "hyph_en_GB.dic"},
      {"en_us", "hyph_en_US.dic"},
      {"EN", "hyph_en_GB.dic"},
      {"en-AU", "hyph_en_GB.dic"},
      {"de-CH", "hyph_de_CH.dic"},
      {"de-AT", "hyph_de.dic"},
      {"de", "hyph_de.dic"},
      {"pt", "hyph_pt_BR.dic"},
      {"en-Latn-US", "hyph_en_GB.dic"},
      {"fr", ""},
      {"", ""},
      {"../en", ""},
      {"en/../de", ""},
      {"e", ""},
  };
  for (const Case& c : cases) {
    const auto found = hyphenation_dictionary_for(c.tag, dir.path());
    EXPECT_EQ(found.empty() ? "" : found.filename().string(), c.file) << c.tag;
  }
}

// The system's dictionaries, which scripts/install-deps.sh installs.
TEST(CoverHyphenation, GivesTheBreakPointsOfAWord) {
  struct Case {
    std::u32string word;
    const char* language;
    std::vector<size_t> points;
  };
  // Points count characters of the given word, not bytes: 2 and 6 cut hyphenation into hy, phen
  // and ation.
  const Case cases[] = {
      {U"hyphenation", "en-US", {2, 6}},  // hy-phen-ation
      {U"Hyphenation:", "en", {2, 6}},    // capitals and punctuation
      {U"Podręcznik", "pl", {3, 7}},      // pod-ręcz-nik in ISO 8859-2
      {U"Schifffahrt", "de", {6}},        // schiff-fahrt
      {U"hyphenation", "xx", {}},         // no dictionary
      {U"R2D2droid", "en", {}},           // not a word of letters
      {U"word", "en", {}},                // too short to break
  };
  for (const Case& c : cases) {
    EXPECT_EQ(hyphenation_points(c.word, c.language), c.points) << c.language;
  }
}

}  // namespace
}  // namespace bq::covers
