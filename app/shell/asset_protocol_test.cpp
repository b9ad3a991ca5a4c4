/*
 * Checks both directions of the asset URL mapping: how paths are escaped into URLs, and how
 * request paths resolve back to files. The first test is pure text work, while the second needs
 * real files, because resolving consults the file system.
 */
#include "app/shell/asset_protocol.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace bq::app::shell {
namespace {

namespace fs = std::filesystem;

// The same table as web/src/asset_url.test.ts: both sides must encode alike.
TEST(AssetUrl, PercentEncodesEverythingButUnreservedCharactersAndSlashes) {
  // The percent sign is itself escaped ("100%" gives "100%25"), or decoding would misread it.
  // UTF-8 text is escaped per byte, and doubled or trailing slashes stay, as asset_url does not
  // normalise.
  const std::pair<const char*, const char*> cases[] = {
      {"/home/u/.local/share/com.morvai.brindlequay/src/book.epub",
       "asset://localhost/home/u/.local/share/com.morvai.brindlequay/src/book.epub"},
      {"/data/My Books/a b.epub", "asset://localhost/data/My%20Books/a%20b.epub"},
      {"/data/100%/x#1?.pdf", "asset://localhost/data/100%25/x%231%3F.pdf"},
      {"/data/\xe4\xb9\xa6/\xc3\xa9.txt", "asset://localhost/data/%E4%B9%A6/%C3%A9.txt"},
      {"/data/it's (1)!*~_-.txt", "asset://localhost/data/it%27s%20%281%29%21%2A~_-.txt"},
      {"/data/a+b&c=d;e,f:g@h$i", "asset://localhost/data/a%2Bb%26c%3Dd%3Be%2Cf%3Ag%40h%24i"},
      {"/data//double/", "asset://localhost/data//double/"},
      {"/data/\\back\"quote<>", "asset://localhost/data/%5Cback%22quote%3C%3E"},
  };
  for (const auto& [path, url] : cases) EXPECT_EQ(asset_url(path), url) << path;
}

TEST(AssetUrl, RequestPathsResolveOnlyToExistingAbsoluteFiles) {
  std::string pattern = (std::filesystem::temp_directory_path() / "bq-asset-url-XXXXXX").string();
  ASSERT_NE(mkdtemp(pattern.data()), nullptr);
  // The temporary directory may lie behind a symbolic link; results are canonical, so the expected
  // root must be too.
  const fs::path root = fs::canonical(pattern);
  fs::create_directories(root / "My Books");
  std::ofstream(root / "My Books" / "a b#1.epub") << "x";

  const std::string url = asset_url(root / "My Books" / "a b#1.epub");
  // Cutting off scheme and host leaves the still escaped path, starting with its slash.
  const std::string path = url.substr(std::string("asset://localhost").size());
  EXPECT_EQ(asset_request_file(path), root / "My Books" / "a b#1.epub");
  // Dot segments are resolved before the scope sees the path.
  EXPECT_EQ(asset_request_file(path.substr(0, path.find("/My%20Books")) +
                               "/My%20Books/../My%20Books/a%20b%231.epub"),
            root / "My Books" / "a b#1.epub");
  EXPECT_FALSE(asset_request_file("relative/a.epub"));
  // The refusals fail at different steps: relative and empty paths are not absolute, the missing
  // file has no canonical form, and "%00" already fails in unescaping.
  EXPECT_FALSE(asset_request_file(""));
  EXPECT_FALSE(asset_request_file((root / "missing.epub").string()));
  EXPECT_FALSE(asset_request_file((root / "a%00b").string()));
  fs::remove_all(root);
}

}  // namespace
}  // namespace bq::app::shell
