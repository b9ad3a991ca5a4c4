// SHA-256 digests (lower-case hex, 64 characters) of bytes, files and
// streams, digests of white-space-normalised text and the name-based id of a
// translation block.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/utils/error.h"

namespace bq {

// Incremental digest.
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void update(std::span<const uint8_t> bytes);
  void update(std::string_view bytes);
  std::array<uint8_t, 32> finish();
  std::string finish_hex();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

std::string sha256_hex(std::span<const uint8_t> bytes);
std::string sha256_hex(std::string_view bytes);

// Reads `fd` from its current position to the end in blocks of 65536 bytes.
// Takes ownership: the descriptor is closed in every case. A failed read,
// an interrupted one included, ends the digest with its system error.
Result<std::string> sha256_hex_of_reader(int fd);

// Reads into `buffer` and returns the byte count; 0 means the end.
using ByteReader = std::function<Result<size_t>(std::span<uint8_t> buffer)>;

// Digests at most `limit` bytes of `reader`, stopping early at its end.
Result<std::string> sha256_hex_of_limited_reader(const ByteReader& reader, uint64_t limit);

Result<std::string> sha256_file(const std::filesystem::path& path);

// sha256_file for a cover about to be uploaded.
Result<std::string> hash_upload_source(const std::filesystem::path& path);

// Digest of the words of `text` joined by single spaces.
std::string normalized_text_hash(std::string_view text);

// normalized_text_hash of the first `count` characters of the normalised
// text; none when that text is empty.
std::optional<std::string> normalized_prefix_hash(std::string_view text, size_t count);

// The normalised text cut after its 360th character.
std::string normalized_snippet(std::string_view text);

// A deterministic version-5-style UUID over SHA-256 of the block's identity.
std::string translation_block_uuid(std::string_view book_uuid, std::string_view source_revision,
                                   std::string_view target_locale, uint32_t section_index,
                                   uint32_t chunk_index, uint32_t block_index);

}  // namespace bq
