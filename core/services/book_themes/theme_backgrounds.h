// Background images of reader themes: stored once in `ReaderThemeAssets`
// and referred to by a `ReaderThemeImage`; and the batch operation that
// imports one, which deletes the stored file again unless the operation
// put it to use.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "core/domain/reader_theme.h"
#include "core/services/book_themes/batch_theme_operations.h"

namespace bq::book_themes {

inline constexpr uint64_t kMaxThemeBackgroundBytes = 32ull * 1024 * 1024;

struct ImageDimensions {
  uint32_t width = 0;
  uint32_t height = 0;
};
// The pixel size from the image header alone; the decoder is chosen by the
// file's extension (png, jpg/jpeg, webp, gif).
Result<ImageDimensions> read_image_dimensions(const std::filesystem::path& path);
// The same over bytes already read, for a format named by its extension.
Result<ImageDimensions> image_header_dimensions(std::span<const uint8_t> bytes,
                                                std::string_view extension);

// Copies the source into `ReaderThemeAssets` under a new id; a stored file
// is never overwritten.
Result<domain::ReaderThemeImage> store_theme_background_image(const std::filesystem::path& app_dir,
                                                              const std::filesystem::path& source,
                                                              std::string_view mime_type,
                                                              uint32_t width, uint32_t height);

// A stored image that is deleted again when this is dropped, unless kept.
class ImportedThemeBackground {
 public:
  ImportedThemeBackground(std::filesystem::path app_dir, domain::ReaderThemeImage image)
      : app_dir_(std::move(app_dir)), image_(std::move(image)) {}
  ImportedThemeBackground(ImportedThemeBackground&& other) noexcept
      : app_dir_(std::move(other.app_dir_)),
        image_(std::move(other.image_)),
        keep_(std::exchange(other.keep_, true)) {}
  ImportedThemeBackground& operator=(ImportedThemeBackground&&) = delete;
  ~ImportedThemeBackground();

  void keep() { keep_ = true; }
  const domain::ReaderThemeImage& image() const { return image_; }

 private:
  std::filesystem::path app_dir_;
  domain::ReaderThemeImage image_;
  bool keep_ = false;
};

struct ParsedBatchThemeOperation {
  BatchReaderThemeOperation operation;
  std::optional<ImportedThemeBackground> background;
};
// An operation text; {"kind":"importBackground","mode":..,"path":..} stores
// the image and becomes the SetEntry of that appearance's background.
Result<ParsedBatchThemeOperation> parse_batch_theme_operation(std::string_view text,
                                                              const std::filesystem::path& app_dir);

}  // namespace bq::book_themes
