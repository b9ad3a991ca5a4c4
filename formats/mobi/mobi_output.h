// The byte sink of the MOBI decoders: a running total under a byte limit,
// delivered to a vector or, in 64 KiB blocks, to a caller's writer.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "core/utils/error.h"
#include "formats/mobi/bytes.h"
#include "formats/mobi/mobi_error.h"

namespace bq::formats::mobi {

inline constexpr std::uint64_t kMobiOutputLimit = 67108864;  // 64 MiB
inline constexpr std::size_t kMobiStagingBytes = 65536;

// Accepts one chunk of output; its own error is replaced by "MOBI output
// writer failed".
using MobiWriter = std::function<bq::Status(ByteSpan)>;

class MobiOutput {
 public:
  MobiOutput(std::vector<std::uint8_t>& destination, std::uint64_t limit)
      : vector_(&destination), limit_(limit) {}
  MobiOutput(const MobiWriter& writer, std::uint64_t limit) : writer_(&writer), limit_(limit) {
    staging_.reserve(kMobiStagingBytes);
  }

  bq::Status write(ByteSpan bytes);
  bq::Status push(std::uint8_t byte) { return write(ByteSpan(&byte, 1)); }
  // Delivers the staged rest to the writer.
  bq::Status finish();
  std::uint64_t total() const { return total_; }

 private:
  std::vector<std::uint8_t>* vector_ = nullptr;
  const MobiWriter* writer_ = nullptr;
  std::vector<std::uint8_t> staging_;
  std::uint64_t limit_ = 0;
  std::uint64_t total_ = 0;
};

}  // namespace bq::formats::mobi
