/*
 * Checks the asset set on small sets packed in memory and then on the program's own. The fixture
 * compresses or stores each file, records where it landed in a blob and sorts the entries by key,
 * as the lookup needs. The tests on it cover path resolution, the filter for the surface origin,
 * refusal of streams that do not fit their entry, and how long the returned bytes live, which they
 * judge by comparing data pointers and watching owners. The last test recomputes the script hashes
 * from the embedded files and compares them with the generated list.
 */
#include <brotli/encode.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "app/shell/app_scheme.h"
#include "app/shell/embedded_asset_table.h"

namespace bq::app::shell {
namespace {

// A small asset set built the way the build packs the real one.
class FixtureSet {
 public:
  // Delegates with nothing stored, so every file goes in as a Brotli stream.
  explicit FixtureSet(const std::vector<std::pair<std::string, std::string>>& files)
      : FixtureSet({}, files) {}
  // Keys in `stored` go in as they are, like the files Brotli would not
  // make smaller.
  FixtureSet(const std::vector<std::string>& stored,
             const std::vector<std::pair<std::string, std::string>>& files) {
    for (const auto& [key, bytes] : files) {
      std::string out(BrotliEncoderMaxCompressedSize(bytes.size()) + 16, '\0');
      // Goes in as the room available and comes back as the length of the stream; the rest of
      // `out` is never appended to the blob.
      size_t n = out.size();
      EXPECT_TRUE(BrotliEncoderCompress(5, 22, BROTLI_MODE_GENERIC, bytes.size(),
                                        reinterpret_cast<const uint8_t*>(bytes.data()), &n,
                                        reinterpret_cast<uint8_t*>(out.data())));
      if (std::find(stored.begin(), stored.end(), key) != stored.end()) {
        // Equal lengths are what marks an entry as stored, so the original bytes replace the
        // stream and `n` becomes their size.
        out = bytes;
        n = bytes.size();
      }
      keys_.push_back(key);
      // The blob's length before the append is this file's offset. The key stays null for now:
      // `keys_` is still growing, and a reallocation would move its strings and leave a pointer to
      // the old place.
      entries_.push_back({nullptr, "text/plain", blob_.size(), n, bytes.size()});
      blob_.append(out.data(), n);
    }
    // Sorts positions and not the entries, so each entry can still be matched with its key. The
    // blob keeps the order in which the files were given, so offsets need not rise along the
    // sorted table.
    std::vector<size_t> order(entries_.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return keys_[a] < keys_[b]; });
    for (size_t i : order) {
      sorted_.push_back(entries_[i]);
      // `keys_` no longer changes, so the pointers stay good for as long as the fixture does.
      sorted_.back().key = keys_[i].c_str();
    }
  }
  // Can be changed, so that a test can spoil an entry. A set built from it holds views of the
  // entries and the blob, so the fixture has to outlive the set.
  std::vector<EmbeddedAssetEntry>& entries() { return sorted_; }
  const std::string& blob() const { return blob_; }

 private:
  std::vector<std::string> keys_;
  std::vector<EmbeddedAssetEntry> entries_;
  std::vector<EmbeddedAssetEntry> sorted_;
  std::string blob_;
};

TEST(EmbeddedAssets, RequestPathsResolveWithTheFallbacksInOrder) {
  FixtureSet fixture({{"/index.html", "main"},
                      {"/reader.html", "reader"},
                      {"/dir/index.html", "dir index"},
                      {"/a b.txt", "spaced"},
                      {"/assets/v1.9.3/x.js", "script"}});
  EmbeddedAssetSet set(fixture.entries(), fixture.blob());
  // The first rows give an exact key or one found by adding ".html" or "/index.html". The last
  // four end at the main page: an unknown path, a name in the wrong case, and two broken escapes
  // that are kept literally and match no key.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "/index.html"},
      {"/", "/index.html"},
      {"/reader", "/reader.html"},
      {"/reader/", "/reader.html"},
      {"/reader.html?singleWindow=1", "/reader.html"},
      {"/reader.html#frag", "/reader.html"},
      {"bq-app://localhost/reader.html", "/reader.html"},
      {"/dir", "/dir/index.html"},
      {"/a%20b.txt", "/a b.txt"},
      {"/assets/v1.9.3/x.js", "/assets/v1.9.3/x.js"},
      {"/Text/chapter1.xhtml", "/index.html"},
      {"/READER.html", "/index.html"},
      {"/%zz", "/index.html"},
      {"/%", "/index.html"},
  };
  for (const auto& [path, key] : cases) {
    EXPECT_EQ(set.resolve_key(path), key) << path;
  }
  // The same resolution through `lookup`, down to the bytes: a query does not hinder the ".html"
  // fallback, and an unknown path gets the main page's content.
  auto reader = set.lookup("/reader?x=1");
  ASSERT_TRUE(reader);
  EXPECT_EQ(reader->bytes, "reader");
  auto fallback = set.lookup("/OEBPS/missing.xhtml");
  ASSERT_TRUE(fallback);
  EXPECT_EQ(fallback->bytes, "main");
}

TEST(EmbeddedAssets, TheSurfaceOriginServesNeitherTheMainNorTheReaderPage) {
  FixtureSet fixture({{"/index.html", "main"},
                      {"/reader.html", "reader"},
                      {"/reader-surface.html", "surface"},
                      {"/assets/v1.9.3/x.js", "script"}});
  EmbeddedAssetSet set(fixture.entries(), fixture.blob());
  // Wraps the ordinary lookup of this set, so the cases below show what the filter takes away from
  // it.
  const AssetLookup surface =
      surface_asset_lookup([&set](std::string_view path) { return set.lookup(path); });
  // An empty second value means that nothing may be served. No file in the fixture is empty, so it
  // cannot be mistaken for content.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/reader-surface.html#brindlequaySurfaceTheme=dark", "surface"},
      {"/reader-surface.html?allowJavaScript=1", "surface"},
      {"/assets/v1.9.3/x.js", "script"},
      {"/index.html", ""},
      {"/", ""},
      {"/reader.html?singleWindow=1", ""},
      {"/reader", ""},
      // A path the set does not hold falls back to the main page elsewhere.
      {"/OEBPS/Text/ch01.xhtml", ""},
  };
  for (const auto& [path, bytes] : cases) {
    auto asset = surface(path);
    // A missing asset is turned into an empty string, so that one comparison covers both outcomes.
    EXPECT_EQ(asset ? std::string(asset->bytes) : std::string(), bytes) << path;
  }
}

TEST(EmbeddedAssets, WithoutTheMainPageAnAbsentPathFailsAndBadStreamsAreRefused) {
  // After sorting, "/big.bin" comes before "/reader.html", so entry 0 is the one whose size is
  // changed below.
  FixtureSet fixture({{"/reader.html", "reader"}, {"/big.bin", std::string(5000, 'x')}});
  // The recorded size no longer matches the stream.
  fixture.entries()[0].size = 10;
  EmbeddedAssetSet set(fixture.entries(), fixture.blob());
  // There is no "/index.html" here, so the last fallback fails as well and the key stays empty.
  EXPECT_FALSE(set.lookup("/nothing"));
  EXPECT_EQ(set.resolve_key("/nothing"), "");
  // The stream unpacks to 5000 bytes but only 10 are allowed for, so decompression fails and no
  // shortened asset is returned.
  EXPECT_FALSE(set.get("/big.bin"));
  // A refused entry does not affect its neighbours; the second call is answered from the copy the
  // first one kept.
  ASSERT_TRUE(set.get("/reader.html"));
  EXPECT_EQ(set.get("/reader.html")->bytes, "reader");

  // A stream cut short, and an entry pointing past the blob.
  FixtureSet cut({{"/index.html", std::string(3000, 'y')}});
  // The entry still records the full length of its stream, which is more than this half of the
  // blob holds, so the bounds check refuses it before Brotli sees it.
  std::string truncated = cut.blob().substr(0, cut.blob().size() / 2);
  EmbeddedAssetSet short_set(cut.entries(), truncated);
  EXPECT_FALSE(short_set.lookup("/"));
}

TEST(EmbeddedAssets, StoredAssetsAreServedFromTheBlobItselfWithinItsBounds) {
  const std::string font(4000, '\x7f');
  FixtureSet fixture({"/font.woff2", "/empty.txt"},
                     {{"/index.html", "main"}, {"/font.woff2", font}, {"/empty.txt", ""}});
  EmbeddedAssetSet set(fixture.entries(), fixture.blob());
  auto served = set.get("/font.woff2");
  ASSERT_TRUE(served);
  EXPECT_EQ(served->bytes, font);
  const std::string_view blob = fixture.blob();
  // Pointers that lie inside the blob show that no copy was made.
  EXPECT_GE(served->bytes.data(), blob.data());
  EXPECT_LE(served->bytes.data() + served->bytes.size(), blob.data() + blob.size());
  // A stored file of zero bytes counts as present: the result holds an asset whose bytes are
  // empty.
  ASSERT_TRUE(set.get("/empty.txt"));
  EXPECT_EQ(set.get("/empty.txt")->bytes, "");
  // A compressed file in the same set is still unpacked as usual.
  EXPECT_EQ(set.get("/index.html")->bytes, "main");

  // A stored entry that runs past the blob is refused, not read beyond it.
  EXPECT_FALSE(EmbeddedAssetSet(fixture.entries(), blob.substr(0, 10)).get("/font.woff2"));
}

TEST(EmbeddedAssets, ServedAssetsLiveWithTheirRequestsAndReadOnesStay) {
  const std::string script(20000, 's');
  const std::string style(20000, 'c');
  const std::string font(4000, '\x7f');
  FixtureSet fixture({"/font.woff2"}, {{"/index.html", "main"},
                                       {"/app.js", script},
                                       {"/app.css", style},
                                       {"/font.woff2", font}});
  EmbeddedAssetSet set(fixture.entries(), fixture.blob());

  // A served compressed asset is held by its owner alone, and requests that
  // overlap share one copy.
  auto first = set.lookup("/app.js");
  // Stops the test here if there is no asset, since the lines below read through `first`.
  ASSERT_TRUE(first);
  ASSERT_TRUE(first->owner);
  EXPECT_EQ(first->bytes, script);
  auto second = set.lookup("/app.js");
  ASSERT_TRUE(second);
  // The same address means that the second request got the first one's copy; equal content alone
  // would not show it.
  EXPECT_EQ(second->bytes.data(), first->bytes.data());
  // Watches the shared copy without keeping it alive.
  std::weak_ptr<const void> held = first->owner;
  first.reset();
  // `second` still holds the copy after the first request has gone.
  EXPECT_FALSE(held.expired());
  second.reset();
  // The cache itself has only a weak reference, so the copy goes with the last request.
  EXPECT_TRUE(held.expired());
  auto again = set.lookup("/app.js");
  ASSERT_TRUE(again);
  // The expired reference leads to a fresh decompression with the same content.
  EXPECT_EQ(again->bytes, script);

  // What the back end reads itself stays, and is served from there.
  auto read = set.get("/app.css");
  ASSERT_TRUE(read);
  // A kept asset has no owner, because the set itself holds the bytes for as long as it lives.
  EXPECT_FALSE(read->owner);
  auto served = set.lookup("/app.css");
  ASSERT_TRUE(served);
  EXPECT_FALSE(served->owner);
  // `lookup` finds what `get` kept and points to it, so no second copy is made.
  EXPECT_EQ(served->bytes.data(), read->bytes.data());
  EXPECT_EQ(served->bytes, style);
  // A file read while a request holds it keeps that copy.
  auto request = set.lookup("/app.js");
  ASSERT_TRUE(request);
  auto kept = set.get("/app.js");
  ASSERT_TRUE(kept);
  // `get` took over the copy that `request` was holding, hence the same address.
  EXPECT_EQ(kept->bytes.data(), request->bytes.data());
  request.reset();
  // The set now holds that copy itself, so the end of the request does not free it.
  EXPECT_EQ(set.get("/app.js")->bytes, script);

  // Stored assets come from the blob, with no owner.
  auto stored = set.lookup("/font.woff2");
  ASSERT_TRUE(stored);
  EXPECT_FALSE(stored->owner);
  EXPECT_EQ(stored->bytes, font);
}

// A digest of 32 bytes becomes 44 base64 characters and a closing null, 45 in all, which fits the
// buffer of 64; the null ends the returned string.
std::string sha256_base64(std::string_view bytes) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
  unsigned char b64[64] = {};
  EVP_EncodeBlock(b64, digest, SHA256_DIGEST_LENGTH);
  return reinterpret_cast<char*>(b64);
}

TEST(EmbeddedAssets, TheProgramsSetHoldsThePageShellsTheirFilesAndScriptHashes) {
  const EmbeddedAssetSet& set = embedded_asset_set();
  const std::vector<std::string> keys = set.keys();
  // The lookup is a binary search over these keys, so an unsorted table would break it; the test
  // stops here in that case.
  ASSERT_TRUE(std::is_sorted(keys.begin(), keys.end()));
  for (const char* page : {"/index.html", "/reader.html", "/reader-surface.html"}) {
    auto asset = set.get(page);
    ASSERT_TRUE(asset) << page;
    EXPECT_EQ(asset->mime_type, "text/html") << page;
  }
  // Every file the page shells name is in the set with its content type.
  const std::vector<std::pair<std::string, std::string>> named = {
      {"/assets/v1.9.3/D28ueskK.js", "text/javascript"},
      {"/assets/v1.9.3/DYI8sLzu.js", "text/javascript"},
      {"/assets/v1.9.3/VsO2qv7i.js", "text/javascript"},
      {"/assets/v1.9.3/CN1QWkj7.css", "text/css"},
      {"/assets/v1.9.3/BV-ufQpZ.css", "text/css"},
      {"/assets/v1.9.3/DlZQt_MR.css", "text/css"},
      {"/assets/v1.9.3/pBsmSS1P.css", "text/css"},
      {"/assets/v1.9.3/BkDg-o2g.css", "text/css"},
      {"/assets/v1.9.3/Cq3sF7vd.css", "text/css"}};
  // Read with `get`, which takes exact keys only: a missing file fails here, where `lookup` would
  // hide it behind the main page.
  for (const auto& [key, mime] : named) {
    auto asset = set.get(key);
    ASSERT_TRUE(asset) << key;
    EXPECT_EQ(asset->mime_type, mime) << key;
  }
  auto index = set.lookup("/");
  ASSERT_TRUE(index);
  EXPECT_NE(index->bytes.find("/assets/v1.9.3/D28ueskK.js"), std::string_view::npos);
  EXPECT_NE(index->bytes.find("data-main-shell-ready=\"false\""), std::string_view::npos);

  // Collects the hash of each script from the bytes actually served, in the quoted form of the
  // generated list.
  std::vector<std::string> expected;
  for (const std::string& key : keys) {
    const bool script = key.ends_with(".js") || key.ends_with(".mjs");
    if (key.ends_with(".svg")) EXPECT_EQ(set.get(key)->mime_type, "image/svg+xml") << key;
    if (!script) continue;
    auto asset = set.get(key);
    ASSERT_TRUE(asset) << key;
    expected.push_back("'sha256-" + sha256_base64(asset->bytes) + "'");
  }
  // Order by key differs from order by hash, so the hashes are sorted before they are compared one
  // by one with the ascending list.
  std::sort(expected.begin(), expected.end());
  const auto hashes = embedded_script_hashes();
  // Stops on a difference in number, since the loop below uses one index for both lists.
  ASSERT_EQ(hashes.size(), expected.size());
  for (size_t i = 0; i < hashes.size(); ++i) {
    EXPECT_EQ(hashes[i], expected[i]);
    // An opening quote and "sha256-" make 8 characters, the base64 text 44 and the closing quote
    // 1, which is 53.
    EXPECT_EQ(std::string_view(hashes[i]).size(), 53u);
  }
}

}  // namespace
}  // namespace bq::app::shell
