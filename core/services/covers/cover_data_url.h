// Cover files handed to the web page as data: URLs. Only files inside the
// cover folders of the data directory and the thumbnail cache are served,
// judged after every symbolic link is resolved.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "core/utils/error.h"

namespace bq::covers {

// "data:" + media type + ";base64," + the bytes. `path` is relative to the
// data directory or absolute. A path outside the allowed folders, or one
// that does not exist, fails as a missing file does. A JPEG whose pixels
// are not 8-bit colour is sent as a PNG of the same size.
Result<std::string> cover_data_url(const std::filesystem::path& app_dir,
                                   const std::filesystem::path& cache_dir, std::string_view path);

}  // namespace bq::covers
