/*
 * Converts and checks small values: clock seconds, hex, markup text, UUIDs, status words and lists
 * of strings. The list functions share one normal form (trimmed, no empty values, in byte order,
 * no repeats), and merge_string_lists puts both sides into it before merging, because its merge
 * step relies on sorted input.
 */
#include "core/utils/value_helpers.h"

#include <uuid/uuid.h>

#include <algorithm>
#include <chrono>

#include "core/utils/markup_escape.h"
#include "core/utils/text.h"

namespace bq {

uint64_t unix_now_secs() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count();
  return secs < 0 ? 0 : static_cast<uint64_t>(secs);
}

std::string hex_encode(std::span<const uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (uint8_t b : bytes) {
    // High half first, so 0x3A becomes "3a".
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 0x0F]);
  }
  return out;
}

std::string hex_encode(std::string_view bytes) {
  return hex_encode(
      std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
}

std::string escape_html(std::string_view text) { return escape_markup(text); }

bool is_lower_uuid(std::string_view text) {
  if (text.size() != 36) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const bool hyphen_place = i == 8 || i == 13 || i == 18 || i == 23;
    if (hyphen_place ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

std::string new_uuid_string() {
  uuid_t id;
  // uuid_generate_random reads the kernel's random source (getrandom).
  uuid_generate_random(id);
  char text[37];
  uuid_unparse_lower(id, text);
  return std::string(text, 36);
}

namespace {

// True when `values` is already trimmed, without empty values, sorted and
// without repeats.
bool is_normalized_string_list(const std::vector<std::string>& values) {
  for (size_t i = 0; i < values.size(); ++i) {
    const std::string& value = values[i];
    if (value.empty() || trim_unicode_whitespace(value).size() != value.size()) return false;
    // Strictly less, so an equal neighbour fails as well as one out of order.
    if (i > 0 && !(values[i - 1] < value)) return false;
  }
  return true;
}

}  // namespace

void normalize_string_list(std::vector<std::string>& values) {
  // A list already in normal form is left untouched, without copying or sorting.
  if (is_normalized_string_list(values)) return;
  std::vector<std::string> kept;
  kept.reserve(values.size());
  for (const std::string& value : values) {
    std::string_view trimmed = trim_unicode_whitespace(value);
    if (!trimmed.empty()) kept.emplace_back(trimmed);
  }
  // Sorting comes after trimming, which can change the order and create repeats, and before
  // unique, which drops only adjacent ones: {"b", " a", "b ", ""} becomes {"a", "b"}.
  std::sort(kept.begin(), kept.end());
  kept.erase(std::unique(kept.begin(), kept.end()), kept.end());
  values = std::move(kept);
}

void merge_string_lists(std::vector<std::string>& into, std::vector<std::string> from) {
  normalize_string_list(into);
  normalize_string_list(from);
  // Kept as an offset, because the insert may reallocate and invalidate iterators.
  const auto middle = static_cast<std::ptrdiff_t>(into.size());
  into.insert(into.end(), std::make_move_iterator(from.begin()),
              std::make_move_iterator(from.end()));
  // {"a", "c"} and {"b", "c"} stand as a c | b c with middle 2, merge to a b c c, and lose the
  // second c below.
  std::inplace_merge(into.begin(), into.begin() + middle, into.end());
  into.erase(std::unique(into.begin(), into.end()), into.end());
}

bool is_blocked_status(std::string_view status) {
  // Case folds for ASCII letters only, so " Blocked " matches.
  return ascii_iequals(trim_unicode_whitespace(status), "blocked");
}

}  // namespace bq
