/*
 * Parses and prints semantic versions. parse_semantic_version cuts the text from its right end:
 * first what follows "+", then what follows "-", and at last it reads the three numbers that are
 * left. Small helpers check characters, numbers and dotted identifiers, and the first refusal ends
 * the parse with a message that quotes the text. to_string joins the parts in the same order, so a
 * parsed version prints as the text it came from.
 */
#include "app/shell/semver.h"

#include <fmt/format.h>

#include <charconv>

namespace bq::app::shell {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_identifier_char(char c) {
  return is_digit(c) || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-';
}

// Also true for an empty text, so both callers rule that out before they ask.
bool all_digits(std::string_view text) {
  for (char c : text) {
    if (!is_digit(c)) return false;
  }
  return true;
}

// A numeric part: digits only, no leading zero unless it is "0", within 64 bits.
bool parse_number(std::string_view text, uint64_t& out) {
  if (text.empty() || !all_digits(text)) return false;
  if (text.size() > 1 && text.front() == '0') return false;
  // from_chars reports overflow through ec: 18446744073709551616 is one more than 64 bits hold and
  // is refused.
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc() && end == text.data() + text.size();
}

// Checks the text one dotted part at a time. "alpha..1" fails on its empty second part; "01" fails
// only when the flag is set, and "0a" passes either way because it is not all digits.
bool valid_identifiers(std::string_view text, bool numeric_without_leading_zero) {
  if (text.empty()) return false;
  size_t start = 0;
  while (true) {
    const size_t dot = text.find('.', start);
    const std::string_view part =
        text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (part.empty()) return false;
    for (char c : part) {
      if (!is_identifier_char(c)) return false;
    }
    if (numeric_without_leading_zero && all_digits(part) && part.size() > 1 && part.front() == '0')
      return false;
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
}

}  // namespace

std::string SemanticVersion::to_string() const {
  std::string out = fmt::format("{}.{}.{}", major, minor, patch);
  if (!pre_release.empty()) out += "-" + pre_release;
  if (!build_metadata.empty()) out += "+" + build_metadata;
  return out;
}

Result<SemanticVersion> parse_semantic_version(std::string_view text) {
  auto invalid = [&](std::string_view why) {
    return fail(fmt::format("invalid semantic version \"{}\": {}", text, why));
  };
  std::string_view rest = text;
  SemanticVersion version;

  // The "+" has to be looked for before the "-", since build metadata may hold dashes:
  // "1.0.0+build-1" has no pre-release.
  const size_t plus = rest.find('+');
  if (plus != std::string_view::npos) {
    const std::string_view build = rest.substr(plus + 1);
    if (!valid_identifiers(build, false)) return invalid("bad build metadata");
    version.build_metadata = std::string(build);
    rest = rest.substr(0, plus);
  }
  // The first dash ends the numbers and later ones belong to the pre-release: "1.0.0-x-y" gives
  // "x-y".
  const size_t dash = rest.find('-');
  if (dash != std::string_view::npos) {
    const std::string_view pre = rest.substr(dash + 1);
    if (!valid_identifiers(pre, true)) return invalid("bad pre-release");
    version.pre_release = std::string(pre);
    rest = rest.substr(0, dash);
  }

  uint64_t* parts[] = {&version.major, &version.minor, &version.patch};
  for (size_t i = 0; i < 3; ++i) {
    const size_t dot = rest.find('.');
    const bool last = i == 2;
    if (last != (dot == std::string_view::npos)) return invalid("expected MAJOR.MINOR.PATCH");
    const std::string_view part = last ? rest : rest.substr(0, dot);
    if (!parse_number(part, *parts[i])) return invalid("bad version number");
    if (!last) rest = rest.substr(dot + 1);
  }
  return version;
}

}  // namespace bq::app::shell
