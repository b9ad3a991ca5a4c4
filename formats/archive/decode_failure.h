// The failure of a read while an entry is decoded. It carries the archive
// code it stands for: "io_error" when the operating system reported it (a
// failed read of the file), "limit_exceeded" when memory ran out and
// "corrupt_entry" for any other fault of the data or the decoder.
#pragma once

#include <cstddef>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <tl/expected.hpp>

#include "core/utils/error.h"
#include "formats/archive/archive_error.h"

namespace bq::formats::archive {

using DecodeResult = bq::Result<std::size_t>;

inline tl::unexpected<bq::Error> decode_failure(std::string_view code, std::string message) {
  return tl::unexpected<bq::Error>(bq::Error(std::string(code), std::move(message)));
}

// Pulls up to out.size() bytes; 0 at the end of the input.
using ByteInput = std::function<DecodeResult(std::span<std::uint8_t>)>;

}  // namespace bq::formats::archive
