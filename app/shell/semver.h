// Semantic versions (semver.org 2.0.0): parsed strictly, so that a version
// text the program carries is either exactly right or refused.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/utils/error.h"

namespace bq::app::shell {

struct SemanticVersion {
  uint64_t major = 0;
  uint64_t minor = 0;
  uint64_t patch = 0;
  // The dot-separated identifiers after "-" and after "+"; empty when absent.
  std::string pre_release;
  std::string build_metadata;

  std::string to_string() const;
  bool operator==(const SemanticVersion&) const = default;
};

// "MAJOR.MINOR.PATCH[-PRE][+BUILD]": numbers without leading zeros that fit
// 64 bits; identifiers of [0-9A-Za-z-], non-empty, and numeric pre-release
// identifiers without leading zeros. Anything else fails with a message that
// names the text.
Result<SemanticVersion> parse_semantic_version(std::string_view text);

}  // namespace bq::app::shell
