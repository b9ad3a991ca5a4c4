/*
 * Turns a stored locator and a CFI range into a sortable key. The locator is asked first, for a
 * page index and then for a Kindle location; failing both, CFI text decides, and a range passed by
 * the caller wins over one inside the locator. CFI text loses its bracketed assertions, is reduced
 * to its start point and is read as a run of integers. Input that cannot be read gives no key.
 */
#include "core/services/thought_export/location_key.h"

#include <charconv>
#include <nlohmann/json.hpp>
#include <string>

namespace bq::thought_export {

namespace {

// A string, a fraction or a negative number counts as absent, so the caller can move on to its
// next source.
std::optional<uint64_t> non_negative_integer(const nlohmann::json& object, const char* member) {
  const auto it = object.find(member);
  if (it == object.end()) return std::nullopt;
  if (it->is_number_unsigned()) return it->get<uint64_t>();
  if (it->is_number_integer() && it->get<int64_t>() >= 0)
    return static_cast<uint64_t>(it->get<int64_t>());
  return std::nullopt;
}

std::optional<uint64_t> parse_u64(std::string_view digits) {
  if (digits.empty()) return std::nullopt;
  for (const char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  // A number beyond 64 bits is refused by from_chars, not wrapped.
  uint64_t value = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

// Removes every CFI assertion: "[" then escaped characters ("^" and the next
// one) or anything but "]", then "]". An unclosed "[" stays.
std::string strip_assertions(std::string_view text) {
  std::string out;
  size_t i = 0;
  while (i < text.size()) {
    if (text[i] == '[') {
      size_t j = i + 1;
      bool closed = false;
      while (j < text.size()) {
        // Skipping two characters keeps "^]" from closing the assertion, so "[a^]b]" goes as a
        // whole.
        if (text[j] == '^' && j + 1 < text.size()) {
          j += 2;
        } else if (text[j] == ']') {
          closed = true;
          break;
        } else {
          ++j;
        }
      }
      if (closed) {
        i = j + 1;
        continue;
      }
    }
    out += text[i++];
  }
  return out;
}

std::optional<ThoughtLocationKey> key_from_cfi(std::string_view cfi) {
  constexpr std::string_view kPdfPage = "pdf-page:";
  if (cfi.starts_with(kPdfPage)) {
    std::string_view digits = cfi.substr(kPdfPage.size());
    // One plus sign is allowed: "pdf-page:+7" gives scheme 0 with 7 and 0, the same shape as a
    // page locator without a chunk.
    if (digits.starts_with('+')) digits.remove_prefix(1);
    if (auto page = parse_u64(digits)) return ThoughtLocationKey{0, {*page, 0}};
  }
  constexpr std::string_view kOpen = "epubcfi(";
  if (!cfi.starts_with(kOpen) || !cfi.ends_with(')') || cfi.size() < kOpen.size() + 1)
    return std::nullopt;
  const std::string inner =
      strip_assertions(cfi.substr(kOpen.size(), cfi.size() - kOpen.size() - 1));
  std::string position = inner;
  // A range is parent, start, end; the key uses parent plus start, so "/6/4,/2:1,/2:9" becomes
  // "/6/4/2:1". Assertions are stripped beforehand, so a comma inside one does not split the
  // range.
  if (const size_t comma = inner.find(','); comma != std::string::npos) {
    const size_t second = inner.find(',', comma + 1);
    position = inner.substr(0, comma) + inner.substr(comma + 1, second == std::string::npos
                                                                    ? std::string::npos
                                                                    : second - comma - 1);
  }
  ThoughtLocationKey key{1, {}};
  size_t start = 0;
  // Runs one step past the end with a pretend "/", which stores the last number.
  for (size_t i = 0; i <= position.size(); ++i) {
    const bool at_end = i == position.size();
    const char c = at_end ? '/' : position[i];
    if (c == '/' || c == '!' || c == ':') {
      // Adjacent separators, as in "!/", enclose nothing and add no number.
      if (i > start) {
        auto number = parse_u64(std::string_view(position).substr(start, i - start));
        if (!number) return std::nullopt;
        key.numbers.push_back(*number);
      }
      start = i + 1;
    } else if (c < '0' || c > '9') {
      // Offsets written with "~" or "@" and an unclosed "[" end up here and give no key.
      return std::nullopt;
    }
  }
  if (key.numbers.empty()) return std::nullopt;
  return key;
}

}  // namespace

std::optional<ThoughtLocationKey> thought_location_key(std::optional<std::string_view> locator_json,
                                                       std::optional<std::string_view> cfi_range) {
  std::optional<std::string> cfi;
  if (cfi_range) cfi = std::string(*cfi_range);
  if (locator_json) {
    // With exceptions turned off, malformed JSON yields a value that is not an object, so the
    // caller's CFI is still tried.
    const nlohmann::json locator = nlohmann::json::parse(*locator_json, nullptr, false);
    if (locator.is_object()) {
      if (auto page = non_negative_integer(locator, "page_index")) {
        return ThoughtLocationKey{
            0, {*page, non_negative_integer(locator, "chunk_index").value_or(0)}};
      }
      const auto source = locator.find("source");
      if (source != locator.end() && source->is_string() && *source == "kindle_clippings") {
        // Without a usable location the search goes on to the CFI.
        if (auto location = non_negative_integer(locator, "location_start"))
          return ThoughtLocationKey{2, {*location}};
      }
      if (!cfi) {
        // "cfi" is looked up when "cfi_range" is absent, not when it is present with a wrong type.
        auto member = locator.find("cfi_range");
        if (member == locator.end()) member = locator.find("cfi");
        if (member == locator.end() || !member->is_string()) return std::nullopt;
        cfi = member->get<std::string>();
      }
    }
  }
  if (!cfi) return std::nullopt;
  return key_from_cfi(*cfi);
}

}  // namespace bq::thought_export
