/*
 * Tests the slice map first against a small asset set in memory, then against the program's
 * embedded one. The fake set counts how often the map is read, which shows that one read serves
 * later calls, failed parses and concurrent first uses alike. The last test ties each name in the
 * embedded map to real WOFF2 bytes and checks the layout of the map's text.
 */
#include "app/shell/font_slice_map.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "app/shell/embedded_asset_table.h"

namespace bq::app::shell {
namespace {

// Starts with blanks, so the check for "<" has to skip them first.
constexpr std::string_view kMainPage = "\n  <!doctype html><html><body>main</body></html>";

// An asset set in memory that answers like the real lookup: an absent key
// yields the main page. Counts the reads of the slice map.
class FakeAssets {
 public:
  explicit FakeAssets(std::map<std::string, std::string> files) : files_(std::move(files)) {
    // Added after the given files, and emplace leaves an entry of that name in place if a test
    // supplied one.
    files_.emplace("/index.html", std::string(kMainPage));
  }
  AssetLookup lookup() {
    // The lookup captures this object, so the object has to outlive each FontSliceAssets built
    // from it.
    return [this](std::string_view path) -> std::optional<EmbeddedAsset> {
      // The map is asked for without a leading slash and the slices with one; files_ uses the
      // slashed form for both.
      const std::string key = asset_key_of_request_path(path);
      if (key == "/reader-font-assets.json") ++map_reads;
      auto it = files_.find(key);
      if (it == files_.end()) it = files_.find("/index.html");
      if (it == files_.end()) return std::nullopt;
      return EmbeddedAsset{"application/octet-stream", it->second};
    };
  }
  std::atomic<int> map_reads{0};

 private:
  std::map<std::string, std::string> files_;
};

// The explicit length keeps the zero bytes, at which a plain C string would end: 4 bytes of
// signature, 4 more, 11 of text and the literal's terminator make 20.
const std::string kWoff2 = std::string("wOF2\0\1\0\0 font bytes", 20);

TEST(FontSliceMap, ResolvesSlicesToTheirWoff2Assets) {
  FakeAssets assets({
      {"/reader-font-assets.json",
       R"({"hangul.woff2":"assets/v1.9.3/BFP6wBUc.woff2","core.woff2":"assets/v1.9.3/C4mc-5tR.woff2",)"
       R"("cluster-004.woff2":"brindlequay-font://localhost/cluster-004.woff2",)"
       R"("cluster-005.woff2":"assets/v1.9.3/absent00.woff2","cluster-006.woff2":"assets/v1.9.3/notfont0.woff2"})"},
      {"/assets/v1.9.3/C4mc-5tR.woff2", kWoff2},
      {"/assets/v1.9.3/BFP6wBUc.woff2", kWoff2 + "2"},
      {"/assets/v1.9.3/notfont0.woff2", "wOFF a WOFF 1 font"},
  });
  FontSliceAssets fonts(assets.lookup());
  ASSERT_TRUE(fonts.map());
  // Entries that cannot be served still count: two slices resolve below, and the other three fail
  // only when they are asked for.
  EXPECT_EQ(fonts.map()->size(), 5u);
  EXPECT_EQ(fonts.map()->at("core.woff2"), "assets/v1.9.3/C4mc-5tR.woff2");

  auto core = fonts.slice("core.woff2");
  ASSERT_TRUE(core) << core.error().chain();
  EXPECT_EQ(*core, kWoff2);
  auto hangul = fonts.slice("hangul.woff2");
  ASSERT_TRUE(hangul);
  EXPECT_EQ(*hangul, kWoff2 + "2");

  // Each failure names the slice; the cause says why. An absent asset comes
  // back from the lookup as the main page and is refused by its signature.
  const std::vector<std::pair<std::string, std::string>> failures = {
      {"cluster-004.woff2",
       "bundled font asset missing: cluster-004.woff2: "
       "brindlequay-font://localhost/cluster-004.woff2 is "
       "not an embedded asset"},
      {"cluster-005.woff2",
       "bundled font asset missing: cluster-005.woff2: asset assets/v1.9.3/absent00.woff2 is not a "
       "WOFF2 font"},
      {"cluster-006.woff2",
       "bundled font asset missing: cluster-006.woff2: asset assets/v1.9.3/notfont0.woff2 is not a "
       "WOFF2 font"},
      {"cluster-007.woff2",
       "bundled font asset missing: cluster-007.woff2: reader-font-assets.json does not name it"},
  };
  for (const auto& [file, chain] : failures) {
    auto r = fonts.slice(file);
    ASSERT_FALSE(r) << file;
    // display() gives only the outer message, which is the same for each cause; chain() adds the
    // cause after it.
    EXPECT_EQ(r.error().display(), "bundled font asset missing: " + file);
    EXPECT_EQ(r.error().chain(), chain);
  }
  // Six slices and several direct calls to map() have gone through the same object by now.
  EXPECT_EQ(assets.map_reads.load(), 1);
}

TEST(FontSliceMap, AMissingMapOrTheMainPageInItsPlaceIsEmpty) {
  FakeAssets fallback({});  // the lookup serves the main page for the map
  FontSliceAssets from_fallback(fallback.lookup());
  ASSERT_TRUE(from_fallback.map());
  EXPECT_TRUE(from_fallback.map()->empty());
  auto r = from_fallback.slice("core.woff2");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "bundled font asset missing: core.woff2");

  // Here the lookup finds nothing at all, not even the main page, which takes the other way to an
  // empty map.
  FontSliceAssets absent([](std::string_view) { return std::optional<EmbeddedAsset>(); });
  ASSERT_TRUE(absent.map());
  EXPECT_TRUE(absent.map()->empty());
}

TEST(FontSliceMap, ABodyThatIsNotAnObjectOfStringsIsHeldAsAnError) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"{\"core.woff2\":\"assets/a.woff2\",\n \"hangul.woff2\": 5}",
       "invalid type: integer `5`, expected a string at line 2 column 18"},
      {"{\"core.woff2\":\"a\",\n\"core.woff2\":\"b\"}",
       "duplicate field `core.woff2` at line 2 column 12"},
      {R"(["core.woff2"])", "invalid type: sequence, expected a map at line 1 column 0"},
      {"{\"core.woff2\":\"a\"", "EOF while parsing an object at line 1 column 17"},
      {"", "EOF while parsing a value at line 1 column 0"},
  };
  for (const auto& [body, message] : cases) {
    FakeAssets assets({{"/reader-font-assets.json", body}});
    FontSliceAssets fonts(assets.lookup());
    const auto& map = fonts.map();
    ASSERT_FALSE(map) << body;
    EXPECT_EQ(map.error().display(), message) << body;
    // Held: asked again, the same error without a second read.
    EXPECT_FALSE(fonts.map());
    // The slice fails on the held map error before it looks up an asset, so the read count below
    // stays at 1.
    auto slice = fonts.slice("core.woff2");
    ASSERT_FALSE(slice);
    EXPECT_EQ(slice.error().display(), "invalid native font asset map: " + message);
    EXPECT_EQ(assets.map_reads.load(), 1);
  }
}

TEST(FontSliceMap, ConcurrentFirstUsesReadTheMapOnce) {
  FakeAssets assets({
      {"/reader-font-assets.json", R"({"core.woff2":"assets/v1.9.3/C4mc-5tR.woff2"})"},
      {"/assets/v1.9.3/C4mc-5tR.woff2", kWoff2},
  });
  FontSliceAssets fonts(assets.lookup());
  std::atomic<int> ok{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 16; ++i) {
    // The threads share only atomics and the fake set's files, which the lookup does not change,
    // so the test itself needs no lock.
    threads.emplace_back([&] {
      if (fonts.slice("core.woff2")) ++ok;
    });
  }
  for (auto& t : threads) t.join();
  // A thread that arrives during the first read has to wait for it; if it went on without the map,
  // its slice would fail and the count would fall short.
  EXPECT_EQ(ok.load(), 16);
  EXPECT_EQ(assets.map_reads.load(), 1);
}

// The program's own asset set: the front-end build writes the map with one
// member per slice, each naming a WOFF2 asset under its exact key.
TEST(FontSliceMap, TheEmbeddedMapNamesAllThirtyFourSlices) {
  const auto& map = load_reader_font_asset_map();
  ASSERT_TRUE(map) << map.error().display();
  ASSERT_EQ(map->size(), 34u);
  EXPECT_TRUE(map->count("core.woff2"));
  EXPECT_TRUE(map->count("hangul.woff2"));
  EXPECT_TRUE(map->count("han-004.woff2"));
  EXPECT_TRUE(map->count("cluster-002.woff2"));
  EXPECT_TRUE(map->count("cluster-033.woff2"));
  EXPECT_FALSE(map->count("cluster-003.woff2"));
  for (const auto& [file, key] : *map) {
    // Asks the asset set itself for the key, so the result can be compared with what the slice
    // gets through the lookup.
    auto exact = embedded_asset_set().get("/" + key);
    ASSERT_TRUE(exact) << file << " -> " << key;
    EXPECT_TRUE(exact->bytes.starts_with("wOF2")) << key;
    auto slice = reader_font_assets().slice(file);
    ASSERT_TRUE(slice) << slice.error().chain();
    // Equal addresses show that the slice is a view of the embedded bytes and not a copy.
    EXPECT_EQ(slice->data(), exact->bytes.data());
  }
  // One line, no white space, members in ascending order of their values.
  auto raw = embedded_asset_set().get("/reader-font-assets.json");
  ASSERT_TRUE(raw);
  EXPECT_EQ(raw->bytes.find_first_of(" \t\r\n"), std::string_view::npos);
  std::vector<std::string> values;
  // Finds each quote, colon, quote between a name and its value. In {"a":"x"} it is found at 3,
  // the value starts at 6 and its closing quote is at 7, so the length is 7 - 3 - 3 = 1. Stepping
  // on by 3 resumes the search at the value.
  for (size_t at = 0; (at = raw->bytes.find("\":\"", at)) != std::string_view::npos; at += 3) {
    const size_t end = raw->bytes.find('"', at + 3);
    values.emplace_back(raw->bytes.substr(at + 3, end - at - 3));
  }
  // The same number as the parsed map's size, so the text scan missed no member.
  ASSERT_EQ(values.size(), 34u);
  EXPECT_TRUE(std::is_sorted(values.begin(), values.end()));
}

}  // namespace
}  // namespace bq::app::shell
