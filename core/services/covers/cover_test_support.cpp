#include "core/services/covers/cover_test_support.h"

#include <jpeglib.h>
#include <stdlib.h>

#include <cstdlib>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>

#include "core/utils/base64.h"

namespace bq::covers::test_support {

namespace fs = std::filesystem;

namespace {

// Reads every file the map names once; the views stay valid for the
// process.
class DirectoryFontAssets : public CoverFontAssets {
 public:
  // The asset map pairs each slice's name with its path under the directory. Everything is read
  // here and not changed afterwards, which is what keeps the views handed out by the methods below
  // valid.
  explicit DirectoryFontAssets(fs::path dist) : dist_(std::move(dist)) {
    manifest_ = read_file(dist_ / "reader-font-manifest.json");
    const auto map = nlohmann::json::parse(read_file(dist_ / "reader-font-assets.json"));
    for (const auto& [file, key] : map.items()) {
      slices_[file] = read_file(dist_ / key.get<std::string>());
    }
  }
  Result<std::string_view> manifest() const override { return std::string_view(manifest_); }
  Result<std::string_view> slice(std::string_view file) const override {
    auto it = slices_.find(std::string(file));
    if (it == slices_.end()) return fail("bundled font asset missing: " + std::string(file));
    return std::string_view(it->second);
  }

 private:
  fs::path dist_;
  std::string manifest_;
  std::map<std::string, std::string> slices_;
};

}  // namespace

std::shared_ptr<const CoverFontAssets> built_font_assets() {
  // The static is set on the first call, under the language's guard against concurrent
  // initialisation. A null result is kept too, so a front end built while the tests run is not
  // picked up.
  static std::shared_ptr<const CoverFontAssets> assets =
      []() -> std::shared_ptr<const CoverFontAssets> {
    const fs::path dist = BQ_FRONTEND_DIST_DIR;
    std::error_code ec;
    if (!fs::exists(dist / "reader-font-manifest.json", ec)) return nullptr;
    return std::make_shared<DirectoryFontAssets>(dist);
  }();
  return assets;
}

Result<std::optional<RenderedCover>> FakeRenderer::render_generated_cover(
    const GeneratedCoverLayout& layout) const {
  // Counted before the check of `renders_`, so calls that produce nothing are included.
  ++calls;
  {
    // The lock covers just the append, so covers drawn at once do not wait for each other's
    // encoding.
    std::lock_guard lock(layouts_mutex);
    layouts.push_back(layout);
  }
  if (!renders_) return std::optional<RenderedCover>();
  CoverImage canvas = CoverImage::blank(layout.width, layout.height, true);
  // A transparent layout leaves the canvas blank, so the picture holds no background, as with a
  // real text layer.
  if (!layout.transparent_background) fill_image(canvas, 30, 60, 90, 255);
  auto png = BQ_TRY(encode_cover_png(canvas, PngSpeed::kFast));
  return std::optional<RenderedCover>(RenderedCover{
      base64_encode({reinterpret_cast<const uint8_t*>(png.data()), png.size()}), "image/png"});
}

CoverImage solid_image(uint32_t width, uint32_t height, Rgba colour) {
  // The image is marked as having alpha only when the colour is not fully opaque.
  CoverImage image = CoverImage::blank(width, height, colour.a != 255);
  fill_image(image, colour.r, colour.g, colour.b, colour.a);
  return image;
}

std::string png_bytes(uint32_t width, uint32_t height, Rgba colour) {
  return encode_cover_png(solid_image(width, height, colour), PngSpeed::kFast).value();
}

std::string jpeg_bytes(uint32_t width, uint32_t height, Rgba colour) {
  return encode_cover_jpeg(solid_image(width, height, colour), 90).value();
}

TempDir::TempDir() {
  // mkdtemp replaces the six X characters in this buffer, so the path is taken from it only after
  // the call.
  std::string pattern = (fs::temp_directory_path() / "bq-covers-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) std::abort();
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error code overload keeps a failed removal from throwing out of the destructor.
  fs::remove_all(path_, ec);
}

std::string raw_jpeg(const CoverImage& image, bool grey, std::string_view app1, bool progressive) {
  jpeg_compress_struct info{};
  jpeg_error_mgr err;
  info.err = jpeg_std_error(&err);
  jpeg_create_compress(&info);
  // Starting from null and 0 makes libjpeg allocate the buffer itself and leaves the caller to
  // free it.
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&info, &buffer, &size);
  info.image_width = image.width;
  info.image_height = image.height;
  info.input_components = grey ? 1 : 4;
  // RGBX tells libjpeg to skip the fourth byte, so RGBA rows can be passed without repacking.
  info.in_color_space = grey ? JCS_GRAYSCALE : JCS_EXT_RGBX;
  // The defaults depend on the input colour space and overwrite other settings, so this goes after
  // the former and before quality and progression.
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, 95, TRUE);
  if (progressive) jpeg_simple_progression(&info);
  jpeg_start_compress(&info, TRUE);
  // Extra markers must be written after compression starts and before the first scanline.
  if (!app1.empty()) {
    jpeg_write_marker(&info, JPEG_APP0 + 1, reinterpret_cast<const JOCTET*>(app1.data()),
                      static_cast<unsigned>(app1.size()));
  }
  std::vector<uint8_t> row(image.width);
  while (info.next_scanline < info.image_height) {
    const uint8_t* pixels = image.pixel(0, info.next_scanline);
    if (grey) {
      for (uint32_t x = 0; x < image.width; ++x) row[x] = pixels[x * 4];
    }
    JSAMPROW rows[1] = {grey ? row.data() : const_cast<uint8_t*>(pixels)};
    jpeg_write_scanlines(&info, rows, 1);
  }
  // Finishing flushes the last data and sets the final buffer and size, so the copy has to come
  // after it.
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  std::string out(reinterpret_cast<char*>(buffer), size);
  std::free(buffer);
  return out;
}

void write_file(const fs::path& path, std::string_view bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A file that cannot be opened gives an empty string, not an error.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace bq::covers::test_support
