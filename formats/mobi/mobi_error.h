// The errors of the MOBI reader: a bq::Error with a static code and message.
// They display as the message; outside the reader they read "code: message"
// (bq::Error::with_code_prefix).
#pragma once

#include <string_view>
#include <tl/expected.hpp>

#include "core/utils/error.h"

namespace bq::formats::mobi {

inline constexpr std::string_view kInvalidMobi = "invalid_mobi";
inline constexpr std::string_view kLimitExceeded = "limit_exceeded";
inline constexpr std::string_view kIoError = "io_error";

bq::Error mobi_error(std::string_view code, std::string_view message);

inline tl::unexpected<bq::Error> mobi_fail(std::string_view code, std::string_view message) {
  return tl::unexpected<bq::Error>(mobi_error(code, message));
}

}  // namespace bq::formats::mobi
