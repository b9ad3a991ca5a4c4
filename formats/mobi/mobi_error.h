// The error of the MOBI reader: a static code and message.
#pragma once

#include <string>
#include <string_view>
#include <tl/expected.hpp>

#include "core/utils/error.h"

namespace bq::formats::mobi {

inline constexpr std::string_view kInvalidMobi = "invalid_mobi";
inline constexpr std::string_view kLimitExceeded = "limit_exceeded";
inline constexpr std::string_view kIoError = "io_error";

struct MobiError {
  std::string_view code;
  std::string_view message;

  // "code: message".
  std::string display() const;
  // A bq::Error with this code whose text is display().
  bq::Error to_error() const;

  bool operator==(const MobiError&) const = default;
};

template <class T>
using MobiResult = tl::expected<T, MobiError>;

inline tl::unexpected<MobiError> mobi_fail(std::string_view code, std::string_view message) {
  return tl::unexpected<MobiError>(MobiError{code, message});
}

}  // namespace bq::formats::mobi
