// The failure of a read while an entry is decoded, classified the way
// materialisation maps it to an archive error code.
#pragma once

#include <cstddef>
#include <functional>
#include <span>
#include <string>
#include <tl/expected.hpp>

namespace bq::formats::archive {

struct DecodeFailure {
  enum class Kind {
    unsupported,
    out_of_memory,
    invalid_input,
    invalid_data,
    unexpected_eof,
    other
  };
  Kind kind = Kind::other;
  // True when the operating system reported it (a failed read of the file).
  bool from_os = false;
  std::string message;
};

using DecodeResult = tl::expected<std::size_t, DecodeFailure>;

inline tl::unexpected<DecodeFailure> decode_failure(DecodeFailure::Kind kind, std::string message) {
  return tl::unexpected<DecodeFailure>(DecodeFailure{kind, false, std::move(message)});
}

// Pulls up to out.size() bytes; 0 at the end of the input.
using ByteInput = std::function<DecodeResult(std::span<std::uint8_t>)>;

}  // namespace bq::formats::archive
