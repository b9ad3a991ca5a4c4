// The codes of publication conversion and the constructors of its failures:
// errors with a code, a phase and a message.
#pragma once

#include <string>
#include <string_view>
#include <tl/expected.hpp>

#include "core/utils/error.h"
#include "formats/archive/archive_error.h"

namespace bq::publication {

inline constexpr std::string_view kInvalidFb2 = "invalid_fb2";
inline constexpr std::string_view kInvalidMobi = "invalid_mobi";
inline constexpr std::string_view kCorruptResource = "corrupt_resource";
inline constexpr std::string_view kEncryptedDocument = "encrypted_document";
inline constexpr std::string_view kLimitExceeded = "limit_exceeded";
inline constexpr std::string_view kIoError = "io_error";
inline constexpr std::string_view kSourceChanged = "source_changed";
inline constexpr std::string_view kInvalidArchive = "invalid_archive";
inline constexpr std::string_view kUnsupportedCompression = "unsupported_compression";

inline Error pub_error(std::string_view code, std::string_view phase, std::string message) {
  return formats::archive::archive_error(code, phase, std::move(message));
}

inline tl::unexpected<Error> pub_fail(std::string_view code, std::string_view phase,
                                      std::string message) {
  return tl::unexpected<Error>(pub_error(code, phase, std::move(message)));
}

// "io_error" with the system error's text.
Error fb2_io_error(std::string_view phase, int sys_errno);
// "invalid_fb2" in phase "manifest" with the JSON writer's text.
Error fb2_json_error(std::string_view message);
// An archive failure passed on: same code, phase and message, no entry name.
Error from_archive_error(const Error& error);

}  // namespace bq::publication
