// Decodes the Base64 text of FB2 binary elements straight into resource
// files of the staging directory, in bounded chunks.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/services/publication/fb2_staged_file.h"
#include "core/services/publication/publication_error.h"
#include "formats/fb2/fb2_text.h"

namespace bq::publication {

inline constexpr std::uint64_t kFb2MaxBinaries = 50000;
inline constexpr std::size_t kFb2BinaryIdLimit = 4096;
inline constexpr std::uint64_t kFb2BinaryLimit = formats::fb2::kFb2BinaryLimit;
inline constexpr std::uint64_t kFb2TotalBinaryLimit = 536870912;

struct Fb2BinaryResource : Fb2StagedFile {
  std::string content_type;
};

// RFC 4648 standard alphabet with canonical '=' padding and zero spare bits.
std::optional<std::vector<std::uint8_t>> decode_base64_canonical(std::string_view text);

// Only image types survive; everything else is "application/octet-stream".
std::string normalize_fb2_content_type(std::string_view raw);

// "resources/resource-" + six-digit index + ".bin".
std::string fb2_resource_file_name(std::uint64_t index);

class Fb2BinaryWriter {
 public:
  Fb2BinaryWriter() = default;
  ~Fb2BinaryWriter();
  Fb2BinaryWriter(const Fb2BinaryWriter&) = delete;
  Fb2BinaryWriter& operator=(const Fb2BinaryWriter&) = delete;
  Fb2BinaryWriter(Fb2BinaryWriter&& other) noexcept;
  Fb2BinaryWriter& operator=(Fb2BinaryWriter&& other) noexcept;

  static Result<Fb2BinaryWriter> begin(const std::filesystem::path& staging, std::uint64_t index,
                                       std::string id, std::string_view raw_content_type,
                                       std::uint64_t limit);
  Status append_base64(std::string_view text);
  Result<Fb2BinaryResource> finish();
  Status write_bytes(std::span<const std::uint8_t> bytes);

 private:
  std::string id_;
  std::string content_type_;
  std::filesystem::path temporary_path_;
  std::filesystem::path final_path_;
  std::string pending_;
  std::uint64_t written_ = 0;
  std::uint64_t limit_ = 0;
  int fd_ = -1;
};

}  // namespace bq::publication
