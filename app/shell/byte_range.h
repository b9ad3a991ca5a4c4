// The single byte range of an HTTP Range header, resolved against a size.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace bq::app::shell {

struct ByteRange {
  uint64_t start = 0;
  uint64_t end = 0;  // inclusive
  uint64_t length() const { return end - start + 1; }
};

enum class RangeKind {
  kWhole,          // no usable Range header: serve everything (200)
  kPartial,        // serve `range` (206)
  kUnsatisfiable,  // 416 with "bytes */{size}"
};

struct RangeRequest {
  RangeKind kind = RangeKind::kWhole;
  ByteRange range;
};

// "bytes=a-b", "bytes=a-" and "bytes=-n"; of a list only the first range is
// served. A header in another unit or malformed is ignored (kWhole), as
// HTTP allows.
RangeRequest parse_range_header(std::optional<std::string_view> header, uint64_t size);

}  // namespace bq::app::shell
