// Results of publication conversion and the constructors of its failures.
#pragma once

#include <string>
#include <string_view>
#include <tl/expected.hpp>

#include "formats/archive/archive_error.h"

namespace bq::publication {

using formats::archive::PublicationError;

template <class T>
using PubResult = tl::expected<T, PublicationError>;
using PubStatus = tl::expected<void, PublicationError>;

inline constexpr std::string_view kInvalidFb2 = "invalid_fb2";
inline constexpr std::string_view kInvalidMobi = "invalid_mobi";
inline constexpr std::string_view kCorruptResource = "corrupt_resource";
inline constexpr std::string_view kEncryptedDocument = "encrypted_document";
inline constexpr std::string_view kLimitExceeded = "limit_exceeded";
inline constexpr std::string_view kIoError = "io_error";
inline constexpr std::string_view kSourceChanged = "source_changed";
inline constexpr std::string_view kInvalidArchive = "invalid_archive";
inline constexpr std::string_view kUnsupportedCompression = "unsupported_compression";

inline PublicationError pub_error(std::string_view code, std::string_view phase,
                                  std::string message) {
  return PublicationError{std::move(message), std::string(code), std::string(phase)};
}

inline tl::unexpected<PublicationError> pub_fail(std::string_view code, std::string_view phase,
                                                 std::string message) {
  return tl::unexpected<PublicationError>(pub_error(code, phase, std::move(message)));
}

inline tl::unexpected<PublicationError> pub_fail(PublicationError error) {
  return tl::unexpected<PublicationError>(std::move(error));
}

// Like BQ_CHECK / BQ_TRY for results that fail with a PublicationError.
#define PUB_CHECK(expr)                                                         \
  do {                                                                          \
    auto&& pub_check_result_ = (expr);                                          \
    if (!pub_check_result_) {                                                   \
      return ::bq::publication::pub_fail(std::move(pub_check_result_).error()); \
    }                                                                           \
  } while (0)
#define PUB_TRY(expr)                                                                             \
  ({                                                                                              \
    auto&& pub_try_result_ = (expr);                                                              \
    if (!pub_try_result_) return ::bq::publication::pub_fail(std::move(pub_try_result_).error()); \
    std::move(pub_try_result_).value();                                                           \
  })

// "io_error" with the system error's text.
PublicationError fb2_io_error(std::string_view phase, int sys_errno);
// "invalid_fb2" in phase "manifest" with the JSON writer's text.
PublicationError fb2_json_error(std::string_view message);
// An archive failure passed on: same code, phase and message, no entry name.
PublicationError from_archive_error(const formats::archive::ArchiveError& error);

}  // namespace bq::publication
