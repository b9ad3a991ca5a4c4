/*
 * Runs the command from JSON request to JSON reply against a temporary directory and a fake
 * renderer. The fixture's helpers send a request, take the error text of one that must fail, or
 * decode a returned picture so its size can be checked. The cases cover importing, the preview of
 * a stored picture, the preview of unsaved settings, and requests that cannot be read.
 */
#include "core/services/covers/default_cover_command.h"

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "core/services/covers/cover_image.h"
#include "core/services/covers/cover_test_support.h"
#include "core/services/covers/default_cover_images.h"
#include "core/utils/base64.h"

namespace bq::covers {
namespace {

namespace fs = std::filesystem;
using test_support::FakeRenderer;
using test_support::png_bytes;
using test_support::TempDir;
using test_support::write_file;

class DefaultCoverCommandTest : public ::testing::Test {
 protected:
  Result<std::string> run(const nlohmann::json& request) {
    return run_default_cover_command(dir_.path(), request.dump(), renderer_);
  }
  // When a request succeeds against expectation this records a failure and returns an empty
  // string, so the test goes on without reading an error that is not there.
  std::string error(const nlohmann::json& request) {
    auto r = run(request);
    EXPECT_FALSE(r) << request.dump();
    return r ? std::string() : r.error().display();
  }
  CoverImage image_of(const std::string& base64) {
    auto bytes = base64_decode(base64).value();
    return decode_cover_image(std::span<const uint8_t>(bytes)).value();
  }
  TempDir dir_;
  FakeRenderer renderer_;
};

TEST_F(DefaultCoverCommandTest, ImportPathStoresThePictureAsADefaultCoverImage) {
  const fs::path picture = dir_.path() / "pick" / "wide.png";
  write_file(picture, png_bytes(4000, 3000));
  auto reply = run({{"action", "import_path"}, {"path", picture.string()}});
  ASSERT_TRUE(reply) << reply.error().display();
  const auto record = nlohmann::json::parse(*reply);
  EXPECT_EQ(record["cloud_path"], "");
  const fs::path stored =
      default_cover_image_path(dir_.path(), record["sha256"].get<std::string>());
  EXPECT_EQ(record["size_bytes"].get<uint64_t>(), fs::file_size(stored));
  // 4000 by 3000 is scaled by 1800/4000 = 0.45 to fit the 1800 box, which makes the width 1800.
  EXPECT_EQ(decode_cover_image(test_support::read_file(stored))->width, 1800u);

  write_file(dir_.path() / "empty.png", "");
  fs::create_directories(dir_.path() / "folder");
  {
    std::ofstream big(dir_.path() / "big.png", std::ios::binary);
    // Seeking to 40 MiB and writing one byte gives a file of 41943041 bytes, over the limit of
    // 33554432, without writing all of it.
    big.seekp(40 << 20);
    big.put('x');
  }
  // The folder and the big file stop at the command's own check. The empty file is a regular file
  // under the limit, so it gets as far as the store, which refuses it with its own message.
  const std::pair<nlohmann::json, const char*> cases[] = {
      {{{"action", "import_path"}}, "missing image path"},
      {{{"action", "import_path"}, {"path", 7}}, "missing image path"},
      {{{"action", "import_path"}, {"path", (dir_.path() / "folder").string()}},
       "invalid default cover image size"},
      {{{"action", "import_path"}, {"path", (dir_.path() / "big.png").string()}},
       "invalid default cover image size"},
      {{{"action", "import_path"}, {"path", (dir_.path() / "empty.png").string()}},
       "default cover image too large"},
  };
  for (const auto& [request, message] : cases) EXPECT_EQ(error(request), message) << request.dump();
}

TEST_F(DefaultCoverCommandTest, ImageShowsASmallPreviewWithItsName) {
  const std::string png = png_bytes(400, 200);
  auto stored = store_default_cover_image(
      dir_.path(),
      std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(png.data()), png.size()),
      "/x/beach.png");
  ASSERT_TRUE(stored);
  const nlohmann::json image = nlohmann::json::parse(json::write(*stored));
  // The "extra" field shows that unknown fields do not make a request fail.
  auto reply = run({{"action", "image"}, {"image", image}, {"extra", 1}});
  ASSERT_TRUE(reply) << reply.error().display();
  // Parsing into an ordered object keeps the reply's key order, which the next check depends on.
  const auto r = nlohmann::ordered_json::parse(*reply);
  EXPECT_EQ(r.begin().key(), "bytes_base64");
  EXPECT_EQ(r["mime"], "image/png");
  EXPECT_EQ(r["name"], "beach.png");
  const CoverImage small = image_of(r["bytes_base64"]);
  // 400 by 200 fits the 160 box at a scale of 0.4, which gives 160 by 80.
  EXPECT_EQ(small.width, 160u);
  EXPECT_EQ(small.height, 80u);

  // Without its name file the picture must still be previewed, with a null name.
  fs::remove(default_cover_image_name_path(dir_.path(), stored->sha256));
  EXPECT_TRUE(
      nlohmann::json::parse(*run({{"action", "image"}, {"image", image}}))["name"].is_null());
  nlohmann::json upper = image;
  // The length is right but the letters are upper case. The hash check has to refuse it before any
  // file is looked up, so the message is about the hash and not about a missing file.
  upper["sha256"] = std::string(64, 'A');
  EXPECT_EQ(error({{"action", "image"}, {"image", upper}}), "invalid default cover image hash");
}

TEST_F(DefaultCoverCommandTest, PreviewDrawsUnsavedSettingsWithinThePreviewSize) {
  // An empty settings object is valid and stands for the defaults.
  auto reply = run({{"action", "preview"}, {"settings", nlohmann::json::object()}, {"title", "T"}});
  ASSERT_TRUE(reply) << reply.error().display();
  const auto r = nlohmann::ordered_json::parse(*reply);
  EXPECT_EQ(r.begin().key(), "cover_bytes_base64");
  EXPECT_EQ(r["cover_mime"], "image/png");
  const CoverImage image = image_of(r["cover_bytes_base64"]);
  EXPECT_EQ(image.width, 360u);
  EXPECT_EQ(image.height, 540u);
  ASSERT_EQ(renderer_.layouts.size(), 1u);
  // The preview uses the first palette whatever the title is, so a fixed colour can be expected.
  EXPECT_EQ(renderer_.layouts[0].dark_color, "#122B2A");

  // Listed pictures whose files are missing are skipped, not waited for.
  const nlohmann::json missing = {{"sha256", std::string(64, 'b')}, {"size_bytes", 10}};
  // This also shows that a picture record without a cloud path and a null author are both
  // accepted.
  auto custom = run({{"action", "preview"},
                     {"settings", {{"mode", "custom"}, {"images", {missing}}}},
                     {"title", "T"},
                     {"author", nullptr}});
  ASSERT_TRUE(custom) << custom.error().display();
  // With no usable picture the layout has to keep its opaque background.
  EXPECT_FALSE(renderer_.layouts.back().transparent_background);

  EXPECT_EQ(error({{"action", "preview"}, {"settings", {{"mode", "other"}}}, {"title", "T"}}),
            "invalid default cover mode");
  // Only the field's name is looked for, so the test does not depend on the reader's exact
  // wording.
  EXPECT_NE(error({{"action", "preview"}, {"settings", nlohmann::json::object()}}).find("title"),
            std::string::npos);
}

TEST_F(DefaultCoverCommandTest, UnknownActionsAndBrokenJsonAreRefused) {
  // The message is expected to list the actions that the typed reader knows.
  const std::string unknown = error({{"action", "explode"}});
  EXPECT_NE(unknown.find("preview"), std::string::npos) << unknown;
  EXPECT_NE(unknown.find("image"), std::string::npos) << unknown;
  EXPECT_NE(error(nlohmann::json::object()).find("action"), std::string::npos);
  // The text is passed directly because run() dumps a JSON value and so cannot produce cut-off
  // JSON.
  auto broken = run_default_cover_command(dir_.path(), "{\"action\": ", renderer_);
  ASSERT_FALSE(broken);
  EXPECT_NE(broken.error().display().find("line"), std::string::npos) << broken.error().display();
}

}  // namespace
}  // namespace bq::covers
