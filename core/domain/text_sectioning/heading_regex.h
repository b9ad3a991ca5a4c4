// A compiled PCRE2 pattern (UTF, Unicode classes) with bounded matching:
// every match runs under fixed match and depth limits, and a match that hits
// a limit counts as no match, so no pattern can stall a conversion.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/utils/error.h"

namespace bq::domain {

inline constexpr std::uint32_t kRegexMatchLimit = 100000;
inline constexpr std::uint32_t kRegexDepthLimit = 2000;
inline constexpr std::uint32_t kRegexNestLimit = 250;

class HeadingRegex;

// The groups of one successful match; a group that took no part is none.
class RegexMatch {
 public:
  std::optional<std::string_view> group(std::string_view name) const;

 private:
  friend class HeadingRegex;
  std::string_view subject_;
  std::vector<std::optional<std::pair<std::size_t, std::size_t>>> groups_;
  const HeadingRegex* regex_ = nullptr;
};

class HeadingRegex {
 public:
  // The engine's compile error is the returned error's text.
  static Result<HeadingRegex> compile(std::string_view pattern, bool caseless);

  std::optional<RegexMatch> search(std::string_view subject) const;
  bool matches(std::string_view subject) const { return search(subject).has_value(); }
  int group_number(std::string_view name) const;

 private:
  struct Code;
  std::shared_ptr<const Code> code_;
};

}  // namespace bq::domain
