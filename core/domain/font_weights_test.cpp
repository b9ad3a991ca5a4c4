/*
 * Builds small font files in memory and checks the weights and names read back from them. The byte
 * writers append big-endian values, the table builders use them to make single tables, and face()
 * joins the tables behind a directory. The tests then compare a compact text of the answer, or its
 * JSON, with the expected one. Platform lists, static and variable faces, collections and cut-off
 * files are covered.
 */
#include "core/domain/font_weights.h"

#include <gtest/gtest.h>

#include <map>

namespace bq::domain {
namespace {

using Bytes = std::vector<uint8_t>;

void u16(Bytes& b, uint32_t v) {
  b.push_back(static_cast<uint8_t>(v >> 8));
  b.push_back(static_cast<uint8_t>(v));
}
void u32(Bytes& b, uint32_t v) {
  u16(b, v >> 16);
  u16(b, v & 0xFFFF);
}
// The cast drops what 16 fraction bits cannot hold, so 400.4 is stored slightly low.
void fixed(Bytes& b, double v) { u32(b, static_cast<uint32_t>(static_cast<int32_t>(v * 65536))); }
uint32_t tag(const char* t) {
  return uint32_t(uint8_t(t[0])) << 24 | uint32_t(uint8_t(t[1])) << 16 |
         uint32_t(uint8_t(t[2])) << 8 | uint8_t(t[3]);
}

// One face from its tables; `base` is where the face starts in the file.
Bytes face(const std::map<std::string, Bytes>& tables, size_t base = 0) {
  Bytes out;
  u32(out, 0x00010000);
  u16(out, static_cast<uint32_t>(tables.size()));
  u16(out, 0);
  u16(out, 0);
  u16(out, 0);
  // Table data starts after the 12-byte header and one 16-byte record per table. Adding base makes
  // the offsets count from the start of the file, as the reader expects inside a collection.
  size_t offset = base + 12 + 16 * tables.size();
  Bytes data;
  for (const auto& [name, bytes] : tables) {
    u32(out, tag(name.c_str()));
    u32(out, 0);
    // Taken before this table's bytes are appended, so it is where they will start.
    u32(out, static_cast<uint32_t>(offset + data.size()));
    u32(out, static_cast<uint32_t>(bytes.size()));
    data.insert(data.end(), bytes.begin(), bytes.end());
  }
  out.insert(out.end(), data.begin(), data.end());
  return out;
}

Bytes os2(uint16_t weight) {
  // 78 bytes is the shortest table whose weight the reader accepts.
  Bytes b(78, 0);
  b[4] = static_cast<uint8_t>(weight >> 8);
  b[5] = static_cast<uint8_t>(weight);
  return b;
}

// Windows English names: id -> text (ASCII).
Bytes name_table(const std::vector<std::pair<uint16_t, std::string>>& names) {
  Bytes b, strings;
  u16(b, 0);
  u16(b, static_cast<uint32_t>(names.size()));
  // The strings start right after the 6-byte header and the 12-byte records.
  u16(b, static_cast<uint32_t>(6 + 12 * names.size()));
  for (const auto& [id, text] : names) {
    u16(b, 3);
    u16(b, 1);
    u16(b, 0x409);
    u16(b, id);
    // Each ASCII character is written as one two-byte unit, hence the doubled length.
    u16(b, static_cast<uint32_t>(text.size() * 2));
    u16(b, static_cast<uint32_t>(strings.size()));
    for (char c : text) u16(strings, static_cast<uint8_t>(c));
  }
  b.insert(b.end(), strings.begin(), strings.end());
  return b;
}

struct Axis {
  const char* tag;
  double min, def, max;
};
struct Instance {
  uint16_t subfamily;
  std::vector<double> coords;
};

// Each instance needs one coordinate per axis, in axis order, because the record size written here
// is 4 + 4 * axes.
Bytes fvar(const std::vector<Axis>& axes, const std::vector<Instance>& instances) {
  Bytes b;
  u16(b, 1);
  u16(b, 0);
  u16(b, 16);
  u16(b, 2);
  u16(b, static_cast<uint32_t>(axes.size()));
  u16(b, 20);
  u16(b, static_cast<uint32_t>(instances.size()));
  u16(b, static_cast<uint32_t>(4 + 4 * axes.size()));
  for (const auto& a : axes) {
    u32(b, tag(a.tag));
    fixed(b, a.min);
    fixed(b, a.def);
    fixed(b, a.max);
    u16(b, 0);
    u16(b, 256);
  }
  for (const auto& i : instances) {
    u16(b, i.subfamily);
    u16(b, 0);
    for (double c : i.coords) fixed(b, c);
  }
  return b;
}

// Gives the default, a colon and the offered weights, such as "400: 300 651".
std::string weights(const FontWeightOptions& o) {
  std::string out = std::to_string(o.defaultWeight) + ":";
  for (const auto& opt : o.options) out += " " + std::to_string(opt.weight);
  return out;
}

TEST(FontWeights, PlatformLists) {
  for (const char* p : {"Linux", " linux ", "LINUX"}) {
    EXPECT_EQ(weights(platform_font_weight_options(p)), "400: 300 400 500 700") << p;
  }
  EXPECT_EQ(weights(platform_font_weight_options("windows")), "400: 300 350 400 600 700");
  EXPECT_EQ(weights(platform_font_weight_options("macos")),
            "400: 100 200 300 400 500 600 700 800 900");
  EXPECT_EQ(json::write(platform_font_weight_options("android").options.front()),
            "{\"weight\":100,\"names\":[]}");
}

TEST(FontWeights, FontFiles) {
  struct Case {
    std::string name;
    Bytes file;
    std::string expected;
  };
  // In "instances", the second is dropped because its width of 80 is not the default 100. The
  // third stays, as 100.0005 is within the tolerance, and its 650.5 rounds to 651. "no weight
  // axis" falls back to the OS/2 weight.
  const std::vector<Case> cases = {
      {"garbage", Bytes{1, 2, 3}, "400: 400"},
      {"static 700", face({{"OS/2", os2(700)}}), "700: 700"},
      {"static 0", face({{"OS/2", os2(0)}}), "400: 400"},
      {"static 1200", face({{"OS/2", os2(1200)}}), "400: 400"},
      {"short OS/2", face({{"OS/2", Bytes(60, 0)}}), "400: 400"},
      {"axis range", face({{"fvar", fvar({{"wght", 200, 400.4, 750}}, {})}}),
       "400: 200 300 400 500 600 700"},
      {"instances",
       face({{"fvar", fvar({{"wdth", 75, 100, 100}, {"wght", 100, 400, 900}},
                           {{258, {100, 300}}, {259, {80, 700}}, {260, {100.0005, 650.5}}})}}),
       "400: 300 651"},
      {"no weight axis", face({{"fvar", fvar({{"wdth", 75, 100, 100}}, {})}, {"OS/2", os2(500)}}),
       "500: 500"},
      {"narrow axis", face({{"fvar", fvar({{"wght", 420, 450, 480}}, {})}}), "450: 450"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(weights(font_file_weight_options(c.file)), c.expected) << c.name;
}

// Three instances of weight 700 use name ids 258, 259 and 258 again, so one option must hold
// "Bold" once and then "Heavy". The repeated name with id 6 must likewise come out once.
TEST(FontWeights, NamedInstancesOfEqualWeightShareOneOption) {
  const Bytes file = face(
      {{"fvar", fvar({{"wght", 100, 400, 900}}, {{258, {700}}, {259, {700}}, {258, {700}}})},
       {"name", name_table({{258, "Bold"}, {259, "Heavy"}, {6, "Font-Bold"}, {6, "Font-Bold"}})}});
  const auto answer = font_file_weight_options(file);
  ASSERT_EQ(answer.options.size(), 1u);
  EXPECT_EQ(json::write(answer.options[0]),
            "{\"weight\":700,\"names\":[{\"language\":\"en\",\"value\":\"Bold\"},"
            "{\"language\":\"en\",\"value\":\"Heavy\"}]}");
  EXPECT_EQ(distinct_postscript_names(font_file_name_records(file)),
            std::vector<std::string>{"Font-Bold"});
}

TEST(FontWeights, CollectionOfStaticFaces) {
  // A collection header, then two faces.
  Bytes file;
  u32(file, tag("ttcf"));
  u32(file, 0x00010000);
  u32(file, 2);
  // The collection header takes 12 bytes and the two face offsets 4 each, so the first face starts
  // at 20.
  const size_t first = 20;
  Bytes a = face({{"OS/2", os2(600)}, {"name", name_table({{2, "SemiBold"}})}}, first);
  const size_t second = first + a.size();
  Bytes b = face({{"OS/2", os2(300)}}, second);
  u32(file, static_cast<uint32_t>(first));
  u32(file, static_cast<uint32_t>(second));
  file.insert(file.end(), a.begin(), a.end());
  file.insert(file.end(), b.begin(), b.end());
  const auto answer = font_file_weight_options(file);
  EXPECT_EQ(weights(answer), "600: 300 600");
  // Options ascend by weight, so index 1 is the 600 face, with its one name "SemiBold".
  EXPECT_EQ(answer.options[1].names.size(), 1u);
}

TEST(FontWeights, TruncatedFilesNeverReadOutOfBounds) {
  const Bytes file =
      face({{"fvar", fvar({{"wdth", 75, 100, 100}, {"wght", 100, 400, 900}}, {{258, {100, 700}}})},
            {"name", name_table({{258, "Bold"}})},
            {"OS/2", os2(500)}});
  // The three directory records end at byte 60, and the map's order puts OS/2 first, then fvar,
  // then name. Prefixes under 60 bytes have no readable face, from 138 the OS/2 weight counts, and
  // from 206 the variable face does. Each prefix must still offer a weight.
  for (size_t n = 0; n < file.size(); ++n) {
    const auto answer = font_file_weight_options(std::span(file.data(), n));
    EXPECT_FALSE(answer.options.empty()) << n;
  }
}

}  // namespace
}  // namespace bq::domain
