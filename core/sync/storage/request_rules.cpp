/*
 * Chooses time-outs for remote paths and reads two response headers, the wait time and the entity
 * tag. A wait value is trimmed and tried first as a signed count of seconds, then as a date whose
 * distance from `now` becomes the count; both routes end in retry_after_deadline. The date reader
 * drives a Cursor from left to right over the text, and one failed step gives no value at all.
 */
#include "core/sync/storage/request_rules.h"

#include <array>
#include <charconv>

#include "core/sync/storage/failure_classes.h"
#include "core/utils/civil_date.h"
#include "core/utils/text.h"
#include "core/utils/unix_clock.h"

namespace bq::sync::storage {
namespace {

constexpr std::array<std::string_view, 7> kDays = {"sun", "mon", "tue", "wed", "thu", "fri", "sat"};
constexpr std::array<std::string_view, 12> kMonths = {"jan", "feb", "mar", "apr", "may", "jun",
                                                      "jul", "aug", "sep", "oct", "nov", "dec"};

// Each reading method consumes what it matched or leaves pos_ where it was. The text is held as a
// view, so it must outlive the cursor.
class Cursor {
 public:
  explicit Cursor(std::string_view text) : text_(text) {}
  bool done() const { return pos_ == text_.size(); }
  bool literal(std::string_view s) {
    // substr clips at the end of the text, so a literal longer than the remainder simply compares
    // unequal.
    if (text_.substr(pos_, s.size()) != s) return false;
    pos_ += s.size();
    return true;
  }
  bool spaces() {
    const size_t start = pos_;
    while (pos_ < text_.size() && text_[pos_] == ' ') ++pos_;
    return pos_ > start;
  }
  // The index of a three-letter name in `names`, ignoring ASCII case.
  template <size_t N>
  std::optional<unsigned> name(const std::array<std::string_view, N>& names) {
    if (pos_ + 3 > text_.size()) return std::nullopt;
    const std::string word = ascii_lower(text_.substr(pos_, 3));
    for (unsigned i = 0; i < N; ++i) {
      if (names[i] == word) {
        pos_ += 3;
        return i;
      }
    }
    return std::nullopt;
  }
  // Stops after `max` digits and leaves the rest for the next step: digits(2, 2) on "123" gives
  // 12, and a literal(":") after it fails on the "3". The callers ask for four digits at most, so
  // `value` cannot overflow.
  std::optional<unsigned> digits(size_t min, size_t max) {
    unsigned value = 0;
    size_t n = 0;
    while (n < max && pos_ + n < text_.size() && text_[pos_ + n] >= '0' && text_[pos_ + n] <= '9') {
      value = value * 10 + static_cast<unsigned>(text_[pos_ + n] - '0');
      ++n;
    }
    if (n < min) return std::nullopt;
    pos_ += n;
    return value;
  }

 private:
  std::string_view text_;
  size_t pos_ = 0;
};

// Unix seconds of "Sun, 06 Nov 1994 08:49:37 GMT".
std::optional<int64_t> parse_imf_date(std::string_view text) {
  Cursor c(text);
  // The weekday must be a known name but is not compared with the date.
  if (!c.name(kDays) || !c.literal(",") || !c.spaces()) return std::nullopt;
  const auto day = c.digits(1, 2);
  if (!day || !c.spaces()) return std::nullopt;
  const auto month = c.name(kMonths);
  if (!month || !c.spaces()) return std::nullopt;
  const auto year = c.digits(4, 4);
  if (!year || !c.spaces()) return std::nullopt;
  const auto hour = c.digits(2, 2);
  if (!hour || !c.literal(":")) return std::nullopt;
  const auto minute = c.digits(2, 2);
  if (!minute || !c.literal(":")) return std::nullopt;
  const auto second = c.digits(2, 2);
  if (!second || !c.spaces() || !c.literal("GMT") || !c.done()) return std::nullopt;
  // name() counts from 0, hence the + 1. 31 Nov is refused because November has 30 days, while
  // second 60 is let through for leap seconds.
  if (*day < 1 || *day > days_in_month(*year, static_cast<unsigned>(*month + 1)) || *hour > 23 ||
      *minute > 59 || *second > 60) {
    return std::nullopt;
  }
  // For 06 Nov 1994 08:49:37 this is 9075 days * 86400 + 31777 = 784111777.
  return days_from_civil(*year, *month + 1, *day) * 86400 + *hour * 3600 + *minute * 60 + *second;
}

std::optional<int64_t> parse_signed_seconds(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::string_view digits = text;
  bool negative = false;
  // from_chars takes a minus but no plus, so a plus has to be skipped by hand.
  if (digits.front() == '+' || digits.front() == '-') {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  if (digits.empty()) return std::nullopt;
  // Checking every character also refuses a second sign: in "+-5" the remainder "-5" would
  // otherwise parse as a number.
  for (char ch : digits) {
    if (ch < '0' || ch > '9') return std::nullopt;
  }
  int64_t value = 0;
  // Parsed with its sign so that the most negative value still fits.
  auto [end, ec] =
      std::from_chars(negative ? text.data() : digits.data(), text.data() + text.size(), value);
  // With only digits left, a count outside the int64_t range is what fails here.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

std::chrono::seconds object_path_request_class(std::string_view path) {
  static constexpr std::array<std::string_view, 4> kLong = {
      "Brindlequay/v3/objects/", "Brindlequay/books/", "Brindlequay/fonts/", "Brindlequay/tmp/"};
  // The prefixes end in a slash, so "Brindlequay/tmpx" matches none of them and gets 30 s.
  for (std::string_view prefix : kLong) {
    if (path.starts_with(prefix)) return std::chrono::seconds(300);
  }
  if (path.starts_with("Brindlequay/v3/checkpoints/")) return std::chrono::seconds(120);
  return std::chrono::seconds(30);
}

std::optional<uint64_t> parse_http_date(std::string_view text) {
  return parse_http_date(text, static_cast<int64_t>(unix_now_secs()));
}

std::optional<uint64_t> parse_http_date(std::string_view text, int64_t now) {
  const std::string_view value = trim_unicode_whitespace(text);
  std::optional<int64_t> seconds = parse_signed_seconds(value);
  if (!seconds) {
    const auto instant = parse_imf_date(value);
    if (!instant) return std::nullopt;
    // A date ahead of `now` gives a positive count and a past one a negative count: 09:49:37 read
    // at 08:49:37 gives 3600.
    seconds = *instant - now;
  }
  return static_cast<uint64_t>(retry_after_deadline(0, *seconds));
}

std::optional<std::string> parse_etag_header(const std::vector<net::HttpHeader>& headers) {
  for (const net::HttpHeader& header : headers) {
    if (!ascii_iequals(header.name, "etag")) continue;
    for (char ch : header.value) {
      const auto u = static_cast<unsigned char>(ch);
      // The first matching header decides: a bad byte in it ends the search, even if a later ETag
      // would pass. An empty value has nothing to refuse and comes back as an empty string, not as
      // none.
      if (u != '\t' && (u < 0x20 || u > 0x7e)) return std::nullopt;
    }
    return header.value;
  }
  return std::nullopt;
}

}  // namespace bq::sync::storage
