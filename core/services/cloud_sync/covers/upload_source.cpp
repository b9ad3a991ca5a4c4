#include "core/services/cloud_sync/covers/upload_source.h"

#include <fmt/format.h>

#include <limits>
#include <system_error>

#include "core/utils/sha256.h"
#include "core/utils/text.h"

namespace bq::cloud_sync {

namespace {

std::string trimmed_lower(std::string_view text) {
  constexpr std::string_view kSpace = " \t\n\r\f\v";
  const auto first = text.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(kSpace);
  std::string out(text.substr(first, last - first + 1));
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string source_file_name(const std::filesystem::path& path) {
  const std::string name = path.filename().string();
  if (name.empty() || !is_valid_utf8(name) ||
      name.find_first_not_of(" \t\n\r\f\v") == std::string::npos) {
    return "file";
  }
  return name;
}

}  // namespace

Result<UploadSource> read_upload_source(const std::filesystem::path& path,
                                        std::optional<std::string_view> expected_sha256) {
  const std::string shown = path.string();
  std::error_code ec;
  const auto status = std::filesystem::status(path, ec);
  if (ec) {
    return fail(Error::from_error_code(ec).context(
        fmt::format("read upload source metadata {}", shown)));
  }
  if (!std::filesystem::is_regular_file(status)) {
    return fail(fmt::format("upload source is not a file: {}", shown));
  }
  const uintmax_t length = std::filesystem::file_size(path, ec);
  if (ec) {
    return fail(Error::from_error_code(ec).context(
        fmt::format("read upload source metadata {}", shown)));
  }
  if (length > static_cast<uintmax_t>(std::numeric_limits<int64_t>::max())) {
    return fail("upload source is too large to represent as i64");
  }
  auto digest = sha256_file(path);
  if (!digest) {
    return fail(std::move(digest).error().context(fmt::format("hash upload source {}", shown)));
  }
  if (expected_sha256) {
    const std::string expected = trimmed_lower(*expected_sha256);
    if (!expected.empty() && expected != *digest) {
      return fail(fmt::format("upload source sha256 mismatch for {}: expected {}, got {}", shown,
                              expected, *digest));
    }
  }
  return UploadSource{shown, source_file_name(path), std::move(*digest),
                      static_cast<int64_t>(length)};
}

}  // namespace bq::cloud_sync
