/*
 * Turns a Range header and a resource size into one outcome: the whole resource, one inclusive
 * range, or a refusal. Syntax is judged before size, so malformed text gives kWhole even for an
 * empty resource, while a well-formed range that selects no byte gives kUnsatisfiable.
 */
#include "app/shell/byte_range.h"

#include <charconv>

namespace bq::app::shell {

namespace {

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

std::optional<uint64_t> parse_number(std::string_view s) {
  if (s.empty()) return std::nullopt;
  uint64_t value = 0;
  auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  // from_chars stops at the first non-digit, so "12x" fails the end check; a value beyond 64 bits
  // fails through ec.
  if (ec != std::errc() || ptr != s.data() + s.size()) return std::nullopt;
  return value;
}

}  // namespace

RangeRequest parse_range_header(std::optional<std::string_view> header, uint64_t size) {
  RangeRequest whole;
  if (!header) return whole;
  std::string_view text = trim(*header);
  constexpr std::string_view kUnit = "bytes=";
  if (text.substr(0, kUnit.size()) != kUnit) return whole;
  text.remove_prefix(kUnit.size());
  text = trim(text.substr(0, text.find(',')));
  const size_t dash = text.find('-');
  if (dash == std::string_view::npos) return whole;
  const std::string_view first = trim(text.substr(0, dash));
  const std::string_view last = trim(text.substr(dash + 1));

  RangeRequest out;
  out.kind = RangeKind::kPartial;
  if (first.empty()) {
    auto suffix = parse_number(last);
    if (!suffix) return whole;
    if (*suffix == 0 || size == 0) return {RangeKind::kUnsatisfiable, {}};
    // Of 1000 bytes, a suffix of 10 starts at 990; one of 5000 is clamped to 0, since the
    // subtraction would wrap.
    out.range.start = *suffix >= size ? 0 : size - *suffix;
    out.range.end = size - 1;
    return out;
  }
  auto start = parse_number(first);
  if (!start) return whole;
  std::optional<uint64_t> end;
  if (!last.empty()) {
    end = parse_number(last);
    if (!end || *end < *start) return whole;
  }
  // Also catches size 0, so size - 1 below cannot wrap.
  if (*start >= size) return {RangeKind::kUnsatisfiable, {}};
  out.range.start = *start;
  out.range.end = end && *end < size ? *end : size - 1;
  return out;
}

}  // namespace bq::app::shell
