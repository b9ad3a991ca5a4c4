/*
 * Tests the reading and choosing of font names, partly on fonts installed on the system and partly
 * on DejaVu Sans with a name table built for the case. A built table lists platform, encoding,
 * language, name id and raw bytes for each entry; the font then goes through read_font_names, and
 * the list is compared or passed on to read_font_family_name. Tests that need a font are skipped
 * when it is missing. The language and key helpers are tested directly with plain strings.
 */
#include "core/services/user_fonts/font_names.h"

#include <gtest/gtest.h>

#include <set>

#include "core/services/user_fonts/font_test_support.h"
#include "core/services/user_fonts/freetype_faces.h"

namespace bq::user_fonts {
namespace {

using test_support::Bytes;
using test_support::NameEntry;
using test_support::utf16be;

// DejaVu Sans with its `name` table replaced by `entries`.
std::optional<Bytes> dejavu_named(const std::vector<NameEntry>& entries, bool shared = false) {
  const auto font = test_support::read_system_font(test_support::kDejaVuSans);
  if (!font) return std::nullopt;
  return test_support::with_name_table(*font, test_support::name_table(entries, shared));
}

// GTEST_SKIP returns from the enclosing function, so the macro belongs in the test body itself,
// before the optional is dereferenced.
#define SKIP_WITHOUT(font) \
  if (!(font)) GTEST_SKIP() << "font not installed"

TEST(FontNames, BytesThatAreNotAFontHaveNoNames) {
  for (const std::string text : {"", "plain text, not a font", "OTTO\x00\x01"}) {
    const Bytes bytes(text.begin(), text.end());
    const auto names = read_font_names(bytes);
    EXPECT_TRUE(names.empty()) << text;
    EXPECT_FALSE(read_font_family_name(names, "en"));
  }
}

TEST(FontNames, ReadsTheNamesOfARealFont) {
  const auto font = test_support::read_system_font(test_support::kDejaVuSans);
  SKIP_WITHOUT(font);
  const auto names = read_font_names(*font);
  ASSERT_FALSE(names.empty());
  EXPECT_EQ(read_font_family_name(names, "en"), "DejaVu Sans");
  EXPECT_EQ(collect_post_script_names(names), std::vector<std::string>{"DejaVuSans"});
  for (const auto& n : names) EXPECT_EQ(n.face_index, 0u);
  // Sorted by face, name id, language, platform preference, value.
  for (size_t i = 1; i < names.size(); ++i) EXPECT_LE(names[i - 1].name_id, names[i].name_id);
}

TEST(FontNames, ACollectionGivesEveryFaceAndNamesFaceZero) {
  const auto font = test_support::read_system_font(test_support::kWqyMicroHei);
  SKIP_WITHOUT(font);
  const auto names = read_font_names(*font);
  std::set<uint32_t> faces;
  for (const auto& n : names) faces.insert(n.face_index);
  EXPECT_EQ(faces, (std::set<uint32_t>{0, 1}));
  EXPECT_EQ(read_font_family_name(names, "en"), "WenQuanYi Micro Hei");
  EXPECT_EQ(read_font_family_name(names, "zh-Hans"), "文泉驿微米黑");
}

TEST(FontNames, ACollectionOfAThousandFacesIsReadUpToTheFaceLimit) {
  const auto font = test_support::read_system_font(test_support::kDejaVuSans);
  SKIP_WITHOUT(font);
  const auto names = read_font_names(test_support::collection_of(*font, 1000));
  std::set<uint32_t> faces;
  for (const auto& n : names) faces.insert(n.face_index);
  // The size and the highest index together show that the faces read are exactly 0 to
  // kMaxFontFaces - 1.
  ASSERT_EQ(faces.size(), kMaxFontFaces);
  EXPECT_EQ(*faces.rbegin(), kMaxFontFaces - 1);
  EXPECT_EQ(read_font_family_name(names, "en"), "DejaVu Sans");
}

TEST(FontNames, RecordsAreFilteredDecodedAndTrimmed) {
  const std::string odd = utf16be("Odd").substr(0, 5);
  const auto font = dejavu_named({
      {3, 1, 0x0409, 1, utf16be("  Serif  ")},
      {3, 1, 0x0409, 2, odd},                               // odd UTF-16 length
      {3, 1, 0x0409, 3, utf16be("Unique id")},              // name id not kept
      {3, 1, 0x0409, 4, utf16be("   ")},                    // blank
      {3, 1, 0x0409, 6, utf16be(std::string(2048, 'a'))},   // exactly 4096 bytes
      {3, 1, 0x0409, 16, utf16be(std::string(2049, 'b'))},  // 4098 bytes
      {1, 0, 0, 17, "Caf\x8e"},                             // Mac Roman
      {3, 1, 0x0409, 21, std::string("\xD8\x00", 2)},       // lone surrogate
      {3, 1, 0x0409, 300, utf16be("Instance")},
      {3, 1, 0x0409, 1, utf16be("Serif")},  // the same record again
      {2, 0, 0, 22, "iso"},                 // encoding not decoded
  });
  SKIP_WITHOUT(font);
  const auto names = read_font_names(*font);
  std::vector<std::pair<uint16_t, std::string>> kept;
  for (const auto& n : names) kept.emplace_back(n.name_id, n.value);
  // Four of the eleven entries remain. The two "Serif" records differ only in blanks, so after
  // trimming they are equal and one is dropped.
  EXPECT_EQ(kept, (std::vector<std::pair<uint16_t, std::string>>{
                      {1, "Serif"}, {6, std::string(2048, 'a')}, {17, "Café"}, {300, "Instance"}}));
  EXPECT_EQ(names[0].language, "en-US");
  EXPECT_EQ(names[2].language, "en");
}

TEST(FontNames, TheTextLimitEndsTheFace) {
  // Each value is 2048 bytes: 512 of them fill the 1 MiB limit.
  std::vector<NameEntry> many;
  for (uint16_t i = 0; i < 600; ++i) {
    // Ids from 256 up are kept and differ, so no record is filtered out or merged as a repeat.
    // Each string is 4096 bytes in UTF-16, just at the limit for one name.
    many.push_back({3, 1, 0x0409, uint16_t(256 + i), utf16be(std::string(2048, 'a'))});
  }
  const auto font = dejavu_named(many, true);
  SKIP_WITHOUT(font);
  // The 512th record brings the total to 1048576, which is still allowed; the 513th would pass it
  // and ends the loop.
  EXPECT_EQ(read_font_names(*font).size(), kMaxNameTextBytes / 2048);
}

TEST(FontNames, TheFamilyNameFollowsTheInterfaceLanguage) {
  const auto font = dejavu_named({
      {3, 1, 0x0409, 16, utf16be("Family Typo")},
      {3, 1, 0x0409, 1, utf16be("Family")},
      {3, 1, 0x0804, 1, utf16be("家族")},
      {1, 0, 0, 4, "Mac Full"},
  });
  SKIP_WITHOUT(font);
  const auto names = read_font_names(*font);
  // "zh-Hans" shares its script with the zh-CN record and ranks it 1, ahead of English at 10. "zh"
  // and "zh-TW" do not share that script, so the Chinese record falls to 12 and English wins;
  // among the English records name id 16 comes before 1.
  const std::pair<const char*, const char*> cases[] = {
      {"zh-Hans", "家族"},   {"zh_CN", "家族"},     {"en", "Family Typo"},
      {"fr", "Family Typo"}, {"zh", "Family Typo"}, {"zh-TW", "Family Typo"},
  };
  for (const auto& [language, family] : cases) {
    EXPECT_EQ(read_font_family_name(names, language), family) << language;
  }
}

TEST(FontNames, AWindowsRecordBeatsAMacintoshOne) {
  const auto font =
      dejavu_named({{1, 0, 0, 1, "Mac Name"}, {3, 1, 0x0409, 1, utf16be("Win Name")}});
  SKIP_WITHOUT(font);
  // Both records have language class 0 and the same name id, so the platform decides. It is
  // compared before the language text, where "en" would sort ahead of "en-US".
  EXPECT_EQ(read_font_family_name(read_font_names(*font), "en"), "Win Name");
}

TEST(FontNames, LanguageClasses) {
  struct Case {
    const char* record;
    const char* ui;
    int expected;
  };
  // 1 appears where the request has a hyphen and the record fits without being equal; a request
  // without a hyphen gives 0 for a fitting record.
  const Case cases[] = {
      {"en-US", "en-US", 0},      {"en-US", "en", 0},       {"en-GB", "en-US", 1},
      {"zh-HK", "zh_TW", 1},      {"zh-CN", "zh-Hans", 1},  {"zh-SG", "zh-hans", 1},
      {"zh-CN", "zh", 12},        {"zh-TW", "zh-Hans", 12}, {"en", "fr", 10},
      {"en-US", "ja", 10},        {"und", "ja", 11},        {"", "ja", 11},
      {"und", "und-x", 11},       {"ja-JP", "ja", 0},       {"de", "fr", 12},
      {"sr-Latn", "sr-Cyrl", 12}, {"sr-Latn", "sr", 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(font_name_language_class(c.record, c.ui), c.expected) << c.record << " / " << c.ui;
  }
}

TEST(FontNames, ScriptsOfLanguageTags) {
  // The tags are already in lower case, as language_tag_script needs them. "zh-cn-tw" names two
  // regions, and the Traditional ones are tested first.
  const std::pair<const char*, const char*> cases[] = {
      {"zh-hant", "hant"},  {"zh-tw", "hant"},   {"zh-mo", "hant"}, {"zh-cn", "hans"},
      {"zh-sg", "hans"},    {"zh", ""},          {"en-us", ""},     {"sr-latn-rs", "latn"},
      {"zh-cn-tw", "hant"}, {"ja-jpan", "jpan"},
  };
  for (const auto& [tag, script] : cases) EXPECT_EQ(language_tag_script(tag), script) << tag;
}

TEST(FontNames, PlatformLanguageTags) {
  EXPECT_EQ(platform_language_tag(3, 0x0804), "zh-CN");
  EXPECT_EQ(platform_language_tag(3, 0x0C04), "zh-HK");
  EXPECT_EQ(platform_language_tag(1, 33), "zh-Hans");
  EXPECT_EQ(platform_language_tag(1, 0), "en");
  EXPECT_EQ(platform_language_tag(0, 0), "und");
  EXPECT_EQ(platform_language_tag(3, 0x7777), "und");
}

TEST(FontNames, ProviderAccountKeysIgnoreSurroundingBlanks) {
  const std::string key = provider_account_key("webdav", "id");
  // The full digest is written out, so a change to what is hashed or to the separator fails here.
  EXPECT_EQ(key, "webdav-a56145270ce6b3bebd1dd012b73948677dd618d496488bc608a3cb43ce3547dd");
  EXPECT_EQ(provider_account_key("webdav", "  id \t"), key);
  EXPECT_NE(provider_account_key("s3", "id"), key);
}

}  // namespace
}  // namespace bq::user_fonts
