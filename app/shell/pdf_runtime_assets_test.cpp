// The PDF runtime folder as the program serves it: its manifest lists every
// other file of the folder, each present with that length and digest and the
// content type the asset lookup gives it.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <string_view>

#include "app/shell/app_scheme.h"
#include "app/shell/embedded_asset_table.h"
#include "core/utils/sha256.h"

namespace bq::app::shell {
namespace {

constexpr std::string_view kRuntimeDir = "/assets/v1.9.3/vendor/pdfjs/";

std::string expected_type(std::string_view path) {
  const size_t slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (name.ends_with(".mjs") || name.ends_with(".js")) return "text/javascript";
  if (name.ends_with(".css")) return "text/css";
  if (name.ends_with(".wasm")) return "application/wasm";
  if (name.ends_with(".ttf")) return "font/ttf";
  if (name.find('.') == std::string_view::npos) return "application/octet-stream";
  // Any other extension (.bcmap, .pfb, .icc) is served as a page.
  return "text/html";
}

TEST(PdfRuntimeAssets, TheManifestListsEveryFileOfTheFolderWithItsLengthDigestAndType) {
  const std::string manifest_key = std::string(kRuntimeDir) + "runtime-manifest.json";
  auto manifest_asset = find_embedded_asset(manifest_key);
  ASSERT_TRUE(manifest_asset);
  EXPECT_EQ(manifest_asset->mime_type, "application/json");
  // A missing key would have come back as the main page.
  ASSERT_FALSE(manifest_asset->bytes.starts_with("<"));

  const nlohmann::json manifest = nlohmann::json::parse(manifest_asset->bytes);
  EXPECT_EQ(manifest.at("schemaVersion"), 1);
  EXPECT_EQ(manifest.at("component"), "pdfjs");
  EXPECT_EQ(manifest.at("version"), "6.5.438");
  EXPECT_EQ(manifest.at("includeSourceMaps"), false);
  const std::string build_id = manifest.at("buildId");
  EXPECT_EQ(build_id.size(), 64u);
  EXPECT_EQ(build_id.find_first_not_of("0123456789abcdef"), std::string::npos);

  const nlohmann::json& files = manifest.at("files");
  ASSERT_EQ(files.size(), 208u);
  std::set<std::string> listed;
  size_t bcmaps = 0;
  for (const auto& file : files) {
    const std::string path = file.at("path");
    EXPECT_TRUE(listed.insert(path).second) << path << " listed twice";
    EXPECT_NE(path, "runtime-manifest.json");
    if (path.ends_with(".bcmap")) ++bcmaps;
    const std::string key = std::string(kRuntimeDir) + path;
    auto asset = embedded_asset_set().get(key);
    ASSERT_TRUE(asset) << key;
    EXPECT_EQ(asset->bytes.size(), file.at("bytes").get<size_t>()) << key;
    EXPECT_EQ(sha256_hex(asset->bytes), file.at("sha256").get<std::string>()) << key;
    EXPECT_EQ(asset->mime_type, expected_type(path)) << key;
  }
  EXPECT_EQ(bcmaps, 168u);

  // Nothing in the folder is left out of the manifest.
  for (const std::string& key : embedded_asset_set().keys()) {
    if (!key.starts_with(kRuntimeDir)) continue;
    const std::string path = key.substr(kRuntimeDir.size());
    EXPECT_TRUE(path == "runtime-manifest.json" || listed.count(path)) << key;
  }

  // The WebAssembly decoders carry their signature, and the worker the
  // adapter loads ends with its start-up entry.
  auto wasm = find_embedded_asset(std::string(kRuntimeDir) + "wasm/jbig2.wasm");
  ASSERT_TRUE(wasm);
  EXPECT_TRUE(wasm->bytes.starts_with(std::string_view("\0asm", 4)));
  auto worker = find_embedded_asset(std::string(kRuntimeDir) + "pdf.worker.compat.js");
  ASSERT_TRUE(worker);
  const std::string_view tail = worker->bytes.substr(worker->bytes.size() - 4096);
  EXPECT_NE(tail.find("brindlequay-pdf-worker-ready"), std::string_view::npos);
  EXPECT_EQ(worker->bytes.find("sourceMappingURL="), std::string_view::npos);
}

}  // namespace
}  // namespace bq::app::shell
