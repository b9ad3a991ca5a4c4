// The user's own default-cover pictures: one normalised JPEG per picture in
// DefaultCoverImages, named by the SHA-256 of its bytes, with an optional
// ".name" file beside it that keeps the name the user picked it under.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/domain/setting_values.h"
#include "core/utils/error.h"

namespace bq::covers {

inline constexpr std::string_view kDefaultCoverImagesDir = "DefaultCoverImages";
inline constexpr uint64_t kMaxDefaultCoverSourceBytes = 33554432;

// app_dir/DefaultCoverImages/{sha256}.jpg; the sha256 is used as given.
std::filesystem::path default_cover_image_path(const std::filesystem::path& app_dir,
                                               std::string_view sha256);
// The same path with the extension "name".
std::filesystem::path default_cover_image_name_path(const std::filesystem::path& app_dir,
                                                    std::string_view sha256);

// The text after the last "/" or "\", trimmed, when it is 1 to 1024 bytes
// without control characters.
std::optional<std::string> default_cover_image_display_name(std::string_view source_name);

// Lower-case hex SHA-256 of the whole file, read in 64 KiB pieces; fails
// with "open file " or "hash file " and the path.
Result<std::string> open_and_hash_file(const std::filesystem::path& path);

// A staging file name in `dir`: ".tmp" and six random letters or digits.
std::filesystem::path staging_path(const std::filesystem::path& dir);

// Writes `bytes` to ".tmp" and six random letters or digits in `dir`, then
// renames it onto `target`; the staged file never stays behind.
Status write_through_staging(const std::filesystem::path& dir, const std::filesystem::path& target,
                             std::string_view bytes);

// Decodes the picture, scales it into 1800 by 1800, flattens it over #F5F3EE,
// stores it as a quality-90 JPEG without chroma subsampling and returns its
// record (with an empty cloud path); the same picture twice is one file.
Result<domain::DefaultCoverImage> store_default_cover_image(const std::filesystem::path& app_dir,
                                                            std::span<const uint8_t> bytes,
                                                            std::string_view source_name);

}  // namespace bq::covers
