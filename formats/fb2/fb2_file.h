// Reading an FB2 file whole under a size bound, and the path forms its
// messages use.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/utils/error.h"
#include "core/utils/files.h"
#include "formats/fb2/fb2_text.h"

namespace bq::formats::fb2 {

using ::bq::display_path;
using ::bq::FileReadError;
using ::bq::read_file_bounded;

inline constexpr std::string_view kLimitMessage = "FB2 XML exceeds the configured limit";

// The whole file under kFb2SizeLimit. The system error of a failed stat or
// read comes with `stat_context` or `read_context` as its context.
inline Result<std::vector<std::uint8_t>> read_fb2_file(const std::filesystem::path& path,
                                                       const std::string& stat_context,
                                                       const std::string& read_context) {
  auto bytes = read_file_bounded(path, kFb2SizeLimit);
  if (bytes) return std::move(*bytes);
  switch (bytes.error().kind) {
    case FileReadError::Kind::kStat:
      return fail(Error::from_errno(bytes.error().sys_errno).context(stat_context));
    case FileReadError::Kind::kNotRegular:
      return fail("FB2 source is not a regular file");
    case FileReadError::Kind::kTooLarge:
      return fail(std::string(kLimitMessage));
    case FileReadError::Kind::kRead:
      break;
  }
  return fail(Error::from_errno(bytes.error().sys_errno).context(read_context));
}

}  // namespace bq::formats::fb2
