// The byte range an HTTP Range header asks for, resolved against a size.
// One reading serves every place the program answers one; what differs is
// only how a value that is not a single readable range is answered.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace bq {

struct ByteRange {
  uint64_t start = 0;
  uint64_t end = 0;  // inclusive
  uint64_t length() const { return end - start + 1; }
};

enum class RangeKind {
  kWhole,          // no Range header, or one that is ignored: serve everything (200)
  kPartial,        // serve `range` (206)
  kUnsatisfiable,  // 416 with "bytes */{size}"
};

struct RangeRequest {
  RangeKind kind = RangeKind::kWhole;
  ByteRange range;
};

// How a Range value that is not one readable range is answered.
enum class UnreadableRange {
  // As HTTP lets a server do: the value is a list whose first range is
  // served (white space around its items allowed), and a value in another
  // unit or malformed is ignored. The custom schemes answer so.
  kIgnore,
  // The value must be exactly one range; a list or a malformed value is
  // answered 416. The loopback resource server answers so.
  kRefuse,
};

// Reads "bytes=a-b", "bytes=a-" and "bytes=-n" (the unit in any case, the
// numbers digits with an optional "+", no white space inside) against
// `size`. A range starting at or past the end, a suffix of 0 bytes and any
// range of an empty resource are unsatisfiable.
RangeRequest parse_range_header(std::optional<std::string_view> header, uint64_t size,
                                UnreadableRange unreadable);

}  // namespace bq
