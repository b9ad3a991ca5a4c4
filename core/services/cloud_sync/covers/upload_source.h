// The check of a local file before it is uploaded as a content object: a
// regular file of representable size, its digest, and (when one is
// expected) the same digest as recorded.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/utils/error.h"

namespace bq::cloud_sync {

struct UploadSource {
  std::string path;
  std::string file_name;
  std::string sha256;
  int64_t size = 0;
};

// `expected_sha256` is trimmed and lower-cased; a blank one is not checked.
Result<UploadSource> read_upload_source(const std::filesystem::path& path,
                                        std::optional<std::string_view> expected_sha256);

}  // namespace bq::cloud_sync
