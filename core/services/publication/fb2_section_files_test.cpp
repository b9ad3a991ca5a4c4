/*
 * Checks the XHTML frame around a section and the exact edges of the limits on section size,
 * section count and total bytes. Sections are padded to a chosen document length, and the running
 * state is preset close to a limit, so that large totals are reached without writing that much.
 */
#include "core/services/publication/fb2_section_files.h"

#include <gtest/gtest.h>

#include "testing/publication/fb2_test_support.h"

namespace bq::publication {
namespace {

class Fb2SectionFilesTest : public testing::StagingTest {
 protected:
  // A section whose whole document is `bytes` long.
  static Fb2ConvertedSection sized(std::size_t bytes, bool notes = false) {
    Fb2ConvertedSection s;
    s.notes = notes;
    // Measures the frame first, with the notes class if set, and fills the rest with x. The
    // subtraction is unsigned, so the requested length must not be below the frame's.
    const std::size_t frame = fb2_section_document(s).size();
    s.xhtml = std::string(bytes - frame, 'x');
    return s;
  }
};

TEST_F(Fb2SectionFilesTest, DocumentLayout) {
  Fb2ConvertedSection s;
  s.xhtml = "<p class=\"p\">a</p>";
  EXPECT_EQ(
      fb2_section_document(s),
      "<?xml version=\"1.0\" encoding=\"utf-8\"?><html xmlns=\"http://www.w3.org/1999/xhtml\" "
      "xmlns:epub=\"http://www.idpf.org/2007/ops\"><head><link data-fb2-style=\"true\" "
      "rel=\"stylesheet\" type=\"text/css\"/></head><body><p class=\"p\">a</p></body></html>");
  s.notes = true;
  s.xhtml.clear();
  EXPECT_TRUE(fb2_section_document(s).ends_with("<body class=\"notesBodyType\"></body></html>"));
}

TEST_F(Fb2SectionFilesTest, SizeCountAndTotalLimits) {
  Fb2SectionFiles files;
  ASSERT_TRUE(write_fb2_section_list({sized(kFb2MaxSectionBytes, true)}, staging_, files));
  ASSERT_EQ(files.entries.size(), 1u);
  EXPECT_EQ(files.entries[0].id, "section-000000");
  EXPECT_EQ(files.entries[0].size, kFb2MaxSectionBytes);
  EXPECT_EQ(files.entries[0].linear, std::optional<std::string>("no"));
  EXPECT_EQ(std::filesystem::file_size(staging_ / "sections" / "section-000000.xhtml"),
            kFb2MaxSectionBytes);

  struct Case {
    std::uint64_t preset_entries;
    std::uint64_t preset_total;
    std::size_t bytes;
    const char* message;  // null: accepted
  };
  // The limits are inclusive. With 300 bytes to add, a preset total of the limit less 300 lands
  // exactly on it and passes; less 299 ends one byte over and fails.
  const Case cases[] = {
      {0, 0, kFb2MaxSectionBytes + 1, "FB2 XHTML section exceeds the hard limit"},
      {kFb2MaxSections - 1, 0, 300, nullptr},
      {kFb2MaxSections, 0, 300, "FB2 section count exceeds the limit"},
      {1, kFb2MaxTotalXhtmlBytes - 300, 300, nullptr},
      {1, kFb2MaxTotalXhtmlBytes - 299, 300, "total FB2 XHTML exceeds the limit"},
  };
  for (const Case& c : cases) {
    Fb2SectionFiles preset;
    // Default entries suffice, because only their number feeds the count check and the next ID.
    preset.entries.resize(c.preset_entries);
    preset.total_bytes = c.preset_total;
    auto status = write_fb2_section_list({sized(c.bytes)}, staging_, preset);
    if (c.message == nullptr) {
      ASSERT_TRUE(status) << status.error().message;
      EXPECT_EQ(preset.entries.back().id, fb2_section_id(c.preset_entries));
      EXPECT_FALSE(preset.entries.back().linear);
    } else {
      ASSERT_FALSE(status);
      EXPECT_EQ(status.error().code, "limit_exceeded");
      EXPECT_EQ(status.error().phase, "convert");
      EXPECT_EQ(status.error().message, c.message);
    }
  }
  EXPECT_EQ(fb2_section_id(49999), "section-049999");
}

}  // namespace
}  // namespace bq::publication
