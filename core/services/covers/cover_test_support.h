// Test helpers of the cover code: the serif font read from the built front
// end (build/app/frontend/dist), small pictures in each format, and a
// renderer that counts its calls.
#pragma once

#include <atomic>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/services/covers/cover_image.h"
#include "core/services/covers/cover_renderer.h"

namespace bq::covers::test_support {

// The font assets of the built front end; null when it was not built.
std::shared_ptr<const CoverFontAssets> built_font_assets();

// A renderer that draws a plain picture of the layout's size, or nothing.
class FakeRenderer : public CoverRenderer {
 public:
  explicit FakeRenderer(bool renders = true) : renders_(renders) {}
  Result<std::optional<RenderedCover>> render_generated_cover(
      const GeneratedCoverLayout& layout) const override;
  mutable std::atomic<int> calls{0};
  // Several covers may be drawn at once; read once they all are.
  mutable std::vector<GeneratedCoverLayout> layouts;
  mutable std::mutex layouts_mutex;

 private:
  bool renders_;
};

// A picture filled with one colour.
CoverImage solid_image(uint32_t width, uint32_t height, Rgba colour);
std::string png_bytes(uint32_t width, uint32_t height, Rgba colour = {200, 40, 40, 255});
std::string jpeg_bytes(uint32_t width, uint32_t height, Rgba colour = {40, 120, 200, 255});
// A JPEG written straight with libjpeg: the picture's RGB, or its red
// channel as grey, with an APP1 segment when `app1` is not empty; in
// several scans when `progressive`.
std::string raw_jpeg(const CoverImage& image, bool grey, std::string_view app1 = {},
                     bool progressive = false);

// A fresh directory under the temporary folder, removed with the object.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

void write_file(const std::filesystem::path& path, std::string_view bytes);
std::string read_file(const std::filesystem::path& path);

}  // namespace bq::covers::test_support
