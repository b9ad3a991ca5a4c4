#include "core/sync/providers/webdav/http_date.h"

#include <array>
#include <cstddef>

#include "core/utils/civil_date.h"
#include "core/utils/text.h"

namespace bq::sync::providers::webdav {
namespace {

constexpr std::array<std::string_view, 7> kDays = {"sun", "mon", "tue", "wed", "thu", "fri", "sat"};
constexpr std::array<std::string_view, 12> kMonths = {"jan", "feb", "mar", "apr", "may", "jun",
                                                      "jul", "aug", "sep", "oct", "nov", "dec"};

struct NamedZone {
  std::string_view name;
  int offset_minutes;
};
constexpr std::array<NamedZone, 11> kZones = {{{"ut", 0},
                                               {"gmt", 0},
                                               {"z", 0},
                                               {"est", -300},
                                               {"edt", -240},
                                               {"cst", -360},
                                               {"cdt", -300},
                                               {"mst", -420},
                                               {"mdt", -360},
                                               {"pst", -480},
                                               {"pdt", -420}}};

// A cursor over the text that skips folding white space and comments
// between tokens, as RFC 2822 allows.
class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  bool at_end() {
    skip_space();
    return pos_ >= text_.size();
  }

  bool consume(char c) {
    skip_space();
    if (pos_ < text_.size() && text_[pos_] == c) {
      ++pos_;
      return true;
    }
    return false;
  }

  // A run of ASCII letters, lower-cased.
  std::string word() {
    skip_space();
    std::string out;
    while (pos_ < text_.size() && ((text_[pos_] >= 'a' && text_[pos_] <= 'z') ||
                                   (text_[pos_] >= 'A' && text_[pos_] <= 'Z'))) {
      out += ascii_lower(text_[pos_++]);
    }
    return out;
  }

  // A run of `min` to `max` decimal digits; no white space skipped when
  // `adjacent` (the digits of a time or an offset follow their separator).
  std::optional<int> number(std::size_t min, std::size_t max, bool adjacent = false) {
    if (!adjacent) skip_space();
    std::size_t n = 0;
    int value = 0;
    while (pos_ + n < text_.size() && n < max && text_[pos_ + n] >= '0' && text_[pos_ + n] <= '9') {
      value = value * 10 + (text_[pos_ + n] - '0');
      ++n;
    }
    if (n < min || (pos_ + n < text_.size() && text_[pos_ + n] >= '0' && text_[pos_ + n] <= '9')) {
      return std::nullopt;
    }
    pos_ += n;
    return value;
  }

  std::size_t digits_ahead() {
    skip_space();
    std::size_t n = 0;
    while (pos_ + n < text_.size() && text_[pos_ + n] >= '0' && text_[pos_ + n] <= '9') ++n;
    return n;
  }

  bool peek_letter() {
    skip_space();
    return pos_ < text_.size() && ((text_[pos_] >= 'a' && text_[pos_] <= 'z') ||
                                   (text_[pos_] >= 'A' && text_[pos_] <= 'Z'));
  }

  bool peek(char c) {
    skip_space();
    return pos_ < text_.size() && text_[pos_] == c;
  }

  bool next_is(char c) const { return pos_ < text_.size() && text_[pos_] == c; }
  void advance() { ++pos_; }

 private:
  void skip_space() {
    for (;;) {
      while (pos_ < text_.size() && (text_[pos_] == ' ' || text_[pos_] == '\t' ||
                                     text_[pos_] == '\r' || text_[pos_] == '\n')) {
        ++pos_;
      }
      if (pos_ >= text_.size() || text_[pos_] != '(') return;
      int level = 0;
      while (pos_ < text_.size()) {
        const char c = text_[pos_++];
        if (c == '\\' && pos_ < text_.size()) {
          ++pos_;
        } else if (c == '(') {
          ++level;
        } else if (c == ')' && --level == 0) {
          break;
        }
      }
      if (level != 0) return;  // an unclosed comment: left for the caller to refuse
    }
  }

  std::string_view text_;
  std::size_t pos_ = 0;
};

}  // namespace

std::optional<int64_t> parse_rfc2822_date(std::string_view text) {
  Reader in(text);
  std::optional<int> weekday;
  if (in.peek_letter()) {
    const std::string day = in.word();
    for (std::size_t i = 0; i < kDays.size(); ++i) {
      if (day == kDays[i]) weekday = static_cast<int>(i);
    }
    if (!weekday || !in.consume(',')) return std::nullopt;
  }
  const std::optional<int> day = in.number(1, 2);
  if (!day) return std::nullopt;
  const std::string month_name = in.word();
  unsigned month = 0;
  for (std::size_t i = 0; i < kMonths.size(); ++i) {
    if (month_name == kMonths[i]) month = static_cast<unsigned>(i + 1);
  }
  if (month == 0) return std::nullopt;
  const std::size_t year_digits = in.digits_ahead();
  const std::optional<int> year_text = in.number(2, 4);
  if (!year_text) return std::nullopt;
  int64_t year = *year_text;
  // Obsolete short years: two digits below 50 are in the 2000s, other two-
  // and three-digit years count from 1900.
  if (year_digits == 2 && year < 50) {
    year += 2000;
  } else if (year_digits < 4) {
    year += 1900;
  }
  const std::optional<int> hour = in.number(2, 2);
  if (!hour || !in.consume(':')) return std::nullopt;
  const std::optional<int> minute = in.number(2, 2);
  if (!minute) return std::nullopt;
  int second = 0;
  if (in.consume(':')) {
    const std::optional<int> s = in.number(2, 2);
    if (!s) return std::nullopt;
    second = *s;
  }
  int offset_minutes = 0;
  if (in.peek('+') || in.peek('-')) {
    const bool negative = in.next_is('-');
    in.advance();
    const std::optional<int> hhmm = in.number(4, 4, true);
    if (!hhmm || *hhmm % 100 > 59) return std::nullopt;
    offset_minutes = (*hhmm / 100) * 60 + *hhmm % 100;
    if (negative) offset_minutes = -offset_minutes;
  } else {
    const std::string zone = in.word();
    bool known = false;
    for (const NamedZone& z : kZones) {
      if (zone == z.name) {
        offset_minutes = z.offset_minutes;
        known = true;
      }
    }
    if (!known) return std::nullopt;
  }
  if (!in.at_end()) return std::nullopt;
  if (*day < 1 || static_cast<unsigned>(*day) > days_in_month(year, month) || *hour > 23 ||
      *minute > 59 || second > 60) {
    return std::nullopt;
  }
  const int64_t days = days_from_civil(year, month, static_cast<unsigned>(*day));
  if (weekday && ((days % 7 + 7 + 4) % 7) != *weekday) return std::nullopt;
  return days * 86400 + *hour * 3600 + *minute * 60 + second - int64_t{offset_minutes} * 60;
}

}  // namespace bq::sync::providers::webdav
