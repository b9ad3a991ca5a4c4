/*
 * Turns a Range header and a size into the range to serve. parse_range_header strips the unit and
 * picks one spec, and resolve_spec reads it. An empty optional means malformed all the way up and
 * becomes the whole resource or 416 only at the end, by the caller's rule, while a readable range
 * that cannot be met is unsatisfiable under both rules.
 */
#include "core/utils/byte_range.h"

#include <limits>

#include "core/utils/text.h"

namespace bq {

namespace {

// A decimal with an optional leading "+" that fits in 64 bits.
std::optional<uint64_t> parse_number(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<uint64_t>(c - '0');
    // Tested before multiplying, so nothing wraps: after 1844674407370955161 a digit 5 still fits
    // and a 6 does not.
    if (value > (std::numeric_limits<uint64_t>::max() - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

std::string_view trim_ows(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// One range spec against `size`; nothing when it is malformed.
std::optional<RangeRequest> resolve_spec(std::string_view spec, uint64_t size) {
  const size_t dash = spec.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  const std::string_view before = spec.substr(0, dash);
  const std::string_view after = spec.substr(dash + 1);
  constexpr RangeRequest kUnsatisfiable{RangeKind::kUnsatisfiable, {}};
  if (before.empty()) {
    const auto suffix = parse_number(after);
    if (!suffix) return std::nullopt;
    if (*suffix == 0 || size == 0) return kUnsatisfiable;
    // For size 1000, "-10" gives 990-999, and a suffix longer than the resource starts at 0.
    return RangeRequest{RangeKind::kPartial, {*suffix >= size ? 0 : size - *suffix, size - 1}};
  }
  const auto start = parse_number(before);
  if (!start) return std::nullopt;
  uint64_t end = std::numeric_limits<uint64_t>::max();
  if (!after.empty()) {
    const auto given = parse_number(after);
    // An end before the start is malformed, not unsatisfiable, so the caller's rule decides the
    // answer.
    if (!given || *given < *start) return std::nullopt;
    end = *given;
  }
  // Also catches size 0, so size - 1 below cannot wrap.
  if (*start >= size) return kUnsatisfiable;
  return RangeRequest{RangeKind::kPartial, {*start, end < size ? end : size - 1}};
}

}  // namespace

RangeRequest parse_range_header(std::optional<std::string_view> header, uint64_t size,
                                UnreadableRange unreadable) {
  if (!header) return {};
  const bool refuse = unreadable == UnreadableRange::kRefuse;
  const RangeRequest unread{refuse ? RangeKind::kUnsatisfiable : RangeKind::kWhole, {}};
  const std::string_view value = trim_unicode_whitespace(*header);
  constexpr std::string_view kUnit = "bytes=";
  if (value.size() < kUnit.size() || !ascii_iequals(value.substr(0, kUnit.size()), kUnit)) {
    return unread;
  }
  std::string_view set = value.substr(kUnit.size());
  if (refuse) {
    if (set.find(',') != std::string_view::npos) return unread;
  } else {
    set = trim_ows(set.substr(0, set.find(',')));
  }
  return resolve_spec(set, size).value_or(unread);
}

}  // namespace bq
