/*
 * Runs the readers and writers of publication records on small JSON literals and on files in a
 * temporary directory. The first two tests need no files: they cover the `files` list in both of
 * its input forms and the round trip through the writer. The others share a fixture with section
 * and resource files, because those readers succeed only when the file behind an element exists,
 * and take its size from there. Where an error text is given, it is compared word for word.
 */
#include "core/services/publication/fb2_manifest.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <limits>

#include "testing/archive/zip_writer.h"

namespace bq::publication {
namespace {

namespace zt = formats::archive::testing;

TEST(VerifiedFileRecords, ReadObjectsAndArrays) {
  struct Case {
    const char* name;
    std::string json;
    std::optional<std::vector<VerifiedFile>> expected;  // nothing: the read fails
    // Left empty where only the failure counts and its wording may change.
    std::string message;
  };
  // The same record with and without times, so that the object form, the array form and an absent
  // or null time can be compared by operator==.
  const VerifiedFile both{"a", 1, "x", Nanos(5), Nanos(7)};
  const VerifiedFile none{"a", 1, "x", std::nullopt, std::nullopt};
  const Case cases[] = {
      {"object", R"([{"path":"a","size":1,"sha256":"x","modifiedNanos":5,"createdNanos":7}])",
       std::vector{both}, ""},
      {"array", R"([["a",1,"x",5,7]])", std::vector{both}, ""},
      {"times absent", R"([{"path":"a","size":1,"sha256":"x"}])", std::vector{none}, ""},
      {"times null", R"([["a",1,"x",null,null]])", std::vector{none}, ""},
      {"unknown member", R"([{"path":"a","extra":[1],"size":1,"sha256":"x","modifiedNanos":null}])",
       std::vector{none}, ""},
      {"empty", "[]", std::vector<VerifiedFile>{}, ""},
      {"path missing", R"([{"size":1,"sha256":"x"}])", std::nullopt, "missing field `path`"},
      {"short array", R"([["a",1,"x",null]])", std::nullopt,
       "invalid length 4, expected struct VerifiedFile with 5 elements"},
      {"negative size", R"([{"path":"a","size":-1,"sha256":"x"}])", std::nullopt, ""},
      {"fractional size", R"([{"path":"a","size":1.5,"sha256":"x"}])", std::nullopt, ""},
      {"numeric path", R"([{"path":3,"size":1,"sha256":"x"}])", std::nullopt, ""},
      {"negative time", R"([["a",1,"x",-1,null]])", std::nullopt, ""},
      {"second element bad", R"([["a",1,"x",null,null],{"path":"b"}])", std::nullopt, ""},
      {"not an array", R"({"path":"a","size":1,"sha256":"x"})", std::nullopt, ""},
      {"null", "null", std::nullopt, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto read = read_verified_files_json(nlohmann::json::parse(c.json));
    if (c.expected) {
      ASSERT_TRUE(read) << read.error().message;
      EXPECT_EQ(*read, *c.expected);
    } else {
      ASSERT_FALSE(read);
      if (!c.message.empty()) {
        EXPECT_EQ(read.error().message, c.message);
      }
    }
  }
}

TEST(VerifiedFileRecords, WriteSortsMembersAndRefusesTimesBeyond64Bits) {
  // Nanos holds more than 64 bits: 18446744073709551615 is the last value that can be written, and
  // adding 1 below gives 2 to the power 64 instead of wrapping to 0, which the writer would
  // accept.
  const Nanos largest = std::numeric_limits<std::uint64_t>::max();
  auto written = write_verified_files_json(
      {{"a", 1, "x", std::nullopt, std::nullopt}, {"b", 2, "y", largest, Nanos(0)}});
  ASSERT_TRUE(written);
  EXPECT_EQ(written->dump(),
            R"([{"createdNanos":null,"modifiedNanos":null,"path":"a","sha256":"x","size":1},)"
            R"({"createdNanos":0,"modifiedNanos":18446744073709551615,"path":"b","sha256":"y",)"
            R"("size":2}])");
  // Reading the result back must give the same records: a null time stays absent, while a time of
  // 0 stays a real value.
  EXPECT_EQ(*read_verified_files_json(*written),
            (std::vector<VerifiedFile>{{"a", 1, "x", std::nullopt, std::nullopt},
                                       {"b", 2, "y", largest, Nanos(0)}}));
  auto beyond = write_verified_files_json({{"c", 3, "z", std::nullopt, largest + 1}});
  ASSERT_FALSE(beyond);
  EXPECT_EQ(beyond.error().message, "number out of range");
}

// Gives each test its own directory, with section files named so that the check on an id can be
// told apart from the lookup of its file.
class PublicationRecordsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(dir_.path() / "sections");
    std::filesystem::create_directories(dir_.path() / "resources");
    zt::write_file(dir_.path() / "sections" / "s1.xhtml", zt::to_bytes("<html/>"));
    // The id ".." leads to this name once .xhtml is appended. Because the file exists, that id can
    // be refused only for its form, not for a missing file; sub/s.xhtml below does the same for
    // the id "sub/s".
    zt::write_file(dir_.path() / "sections" / "...xhtml", zt::to_bytes("x"));
    zt::write_file(dir_.path() / "sections" / "a..b.xhtml", zt::to_bytes("ab"));
    std::filesystem::create_directories(dir_.path() / "sections" / "sub");
    zt::write_file(dir_.path() / "sections" / "sub" / "s.xhtml", zt::to_bytes("x"));
  }
  zt::TempDir dir_;
};

TEST_F(PublicationRecordsTest, SectionsAreReadWithTheirFiles) {
  // Valid members without braces. A case that puts an id before them succeeds or fails by that id
  // alone.
  const std::string base = R"("legacyIndex":3,"title":"T","ids":["i"],"subitems":[])";
  struct Case {
    const char* name;
    std::string json;
    bool ok;
  };
  const Case cases[] = {
      {"plain", R"([{"id":"s1",)" + base + "}]", true},
      {"two dots inside a name", R"([{"id":"a..b",)" + base + "}]", true},
      {"dot dot", R"([{"id":"..",)" + base + "}]", false},
      {"slash", R"([{"id":"sub/s",)" + base + "}]", false},
      {"backslash", R"([{"id":"sub\\s",)" + base + "}]", false},
      {"file missing", R"([{"id":"s2",)" + base + "}]", false},
      {"negative index", R"([{"id":"s1","legacyIndex":-1,"title":"T","ids":[],"subitems":[]}])",
       false},
      {"fractional index", R"([{"id":"s1","legacyIndex":1.5,"title":"T","ids":[],"subitems":[]}])",
       false},
      {"ids missing", R"([{"id":"s1","legacyIndex":0,"title":"T","subitems":[]}])", false},
      {"subitems missing", R"([{"id":"s1","legacyIndex":0,"title":"T","ids":[]}])", false},
      {"id not a string", R"([{"id":1,)" + base + "}]", false},
      {"array element", R"([["s1",0,"T",null,[],[]]])", false},
      {"later element bad", R"([{"id":"s1",)" + base + R"(},{"id":".."}])", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto read = read_fb2_publication_sections(nlohmann::json::parse(c.json), dir_.path());
    EXPECT_EQ(static_cast<bool>(read), c.ok) << (read ? "" : read.error().message);
  }

  // The first element carries an unknown member and both subitem forms, and the second repeats its
  // id, which the reader accepts. A `linear` that is a string is kept as it stands, while the
  // number 7 is read as absent instead of failing the element.
  auto read = read_fb2_publication_sections(
      nlohmann::json::parse(
          R"([{"id":"s1","legacyIndex":3,"title":"T","linear":"no","ids":["x","y"],"other":1,)"
          R"("subitems":[{"label":"L","anchor":2},["M",4]]},)"
          R"({"id":"s1","legacyIndex":4,"title":"U","linear":7,"ids":[],"subitems":[]}])"),
      dir_.path());
  ASSERT_TRUE(read) << read.error().message;
  ASSERT_EQ(read->size(), 2u);
  const Fb2PublicationSection& first = (*read)[0];
  EXPECT_EQ(first.id, "s1");
  EXPECT_EQ(first.path, dir_.path() / "sections" / "s1.xhtml");
  // Counted from the seven bytes that SetUp wrote, since the JSON gives no size.
  EXPECT_EQ(first.size, 7u);
  EXPECT_EQ(first.legacy_index, 3u);
  EXPECT_EQ(first.title, "T");
  EXPECT_EQ(first.linear, std::optional<std::string>("no"));
  EXPECT_EQ(first.ids, (std::vector<std::string>{"x", "y"}));
  EXPECT_EQ(first.subitems, (std::vector<Fb2Subitem>{{"L", 2}, {"M", 4}}));
  EXPECT_FALSE((*read)[1].linear);

  // A bad subitem fails the whole read, and its message arrives without any wrapping.
  const std::pair<const char*, const char*> subitems[] = {
      {R"([{"anchor":1}])", "missing field `label`"},
      {R"([["L"]])", "invalid length 1, expected struct Fb2Subitem with 2 elements"},
  };
  for (const auto& [items, message] : subitems) {
    auto bad = read_fb2_publication_sections(
        nlohmann::json::parse(R"([{"id":"s1","legacyIndex":0,"title":"T","ids":[],"subitems":)" +
                              std::string(items) + "}]"),
        dir_.path());
    ASSERT_FALSE(bad) << items;
    EXPECT_EQ(bad.error().message, message);
  }
}

TEST_F(PublicationRecordsTest, ResourcesAreFoundByTheirPosition) {
  // File i holds i bytes, so a size read later tells which file an element was matched with.
  for (int i = 0; i < 8; ++i) {
    if (i == 3) continue;
    zt::write_file(dir_.path() / "resources" / fb2_resource_file_name(i), zt::Bytes(i, 'r'));
  }
  EXPECT_EQ(fb2_resource_file_name(7), "resource-000007.bin");
  // Six digits are a minimum width: a longer index is written in full, not cut.
  EXPECT_EQ(fb2_resource_file_name(1234567), "resource-1234567.bin");
  // Each element claims 99 bytes and the same key. Element 7 must still come back with 7 bytes, so
  // the size is taken from the file, and repeated keys are allowed.
  const std::string element = R"({"key":"k","mediaType":"image/png","size":99})";
  std::string list = "[";
  for (int i = 0; i < 8; ++i) list += (i ? "," : "") + element;
  list += "]";

  // Element 3 has no file.
  EXPECT_FALSE(read_fb2_publication_resources(nlohmann::json::parse(list), dir_.path()));
  zt::write_file(dir_.path() / "resources" / fb2_resource_file_name(3), zt::Bytes(3, 'r'));
  auto read = read_fb2_publication_resources(nlohmann::json::parse(list), dir_.path());
  ASSERT_TRUE(read) << read.error().message;
  ASSERT_EQ(read->size(), 8u);
  EXPECT_EQ((*read)[7].path, dir_.path() / "resources" / "resource-000007.bin");
  EXPECT_EQ((*read)[7].size, 7u);
  EXPECT_EQ((*read)[7].key, "k");
  EXPECT_EQ((*read)[7].media_type, "image/png");

  // File 0 exists, so each of these fails for its JSON alone: no mediaType, a key that is a
  // number, an array in place of an object.
  for (const char* bad : {R"([{"key":"k"}])", R"([{"key":1,"mediaType":"m"}])", R"([["k","m"]])"}) {
    EXPECT_FALSE(read_fb2_publication_resources(nlohmann::json::parse(bad), dir_.path())) << bad;
  }
}

TEST_F(PublicationRecordsTest, FileReferenceTakesTheMetadataSize) {
  auto file = file_reference(dir_.path() / "sections" / "s1.xhtml");
  ASSERT_TRUE(file);
  EXPECT_EQ(file->size, 7u);
  EXPECT_FALSE(file_reference(dir_.path() / "missing"));
  auto directory = file_reference(dir_.path() / "sections");
  ASSERT_TRUE(directory);
  // The size of a directory depends on the file system, so the expected value comes from stat and
  // not from a constant.
  struct ::stat st {};
  ASSERT_EQ(::stat((dir_.path() / "sections").c_str(), &st), 0);
  EXPECT_EQ(directory->size, static_cast<std::uint64_t>(st.st_size));
  EXPECT_GT(directory->size, 0u);
}

}  // namespace
}  // namespace bq::publication
