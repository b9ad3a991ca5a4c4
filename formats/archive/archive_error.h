// The codes, phases and constructors of the archive layer's errors and the
// small error adaptors that callers outside the layer use.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/utils/error.h"

namespace bq::formats::archive {

// Error codes, a closed set.
inline constexpr std::string_view kInvalidArchive = "invalid_archive";
inline constexpr std::string_view kTruncatedArchive = "truncated_archive";
inline constexpr std::string_view kUnsupportedCompression = "unsupported_compression";
inline constexpr std::string_view kEncryptedArchive = "encrypted_archive";
inline constexpr std::string_view kUnsafeEntryName = "unsafe_entry_name";
inline constexpr std::string_view kDuplicateEntry = "duplicate_entry";
inline constexpr std::string_view kOverlappingEntry = "overlapping_entry";
inline constexpr std::string_view kLimitExceeded = "limit_exceeded";
inline constexpr std::string_view kCorruptEntry = "corrupt_entry";
inline constexpr std::string_view kCancelled = "cancelled";
inline constexpr std::string_view kSourceChanged = "source_changed";
inline constexpr std::string_view kIoError = "io_error";

// Phases.
inline constexpr std::string_view kPhaseOpen = "open";
inline constexpr std::string_view kPhaseIndex = "index";
inline constexpr std::string_view kPhaseMaterialize = "materialize";
inline constexpr std::string_view kPhaseSource = "source";

// An archive error is a bq::Error with one of the codes above, a phase, the
// entry name where it is about one entry, and the message. It displays as
// the message; outside the layer it reads "code: message"
// (bq::Error::with_code_prefix).
bq::Error archive_error(std::string_view code, std::string_view phase, std::string message,
                        std::optional<std::string> entry_name = std::nullopt);
// An error about one entry.
bq::Error entry_error(std::string_view code, std::string_view phase, std::string entry_name,
                      std::string message);
// An operating-system error: code "io_error", the system error's text.
bq::Error io_error(std::string_view phase, int sys_errno,
                   std::optional<std::string> entry_name = std::nullopt);
// An error of phase "materialize".
bq::Error archive_materialize_error(std::string_view code, std::string_view entry_name,
                                    std::string_view message);

// The import path's context error: displays `context`, keeps the archive
// error (as "code: message" with its code) as the cause.
bq::Error box_archive_error(const bq::Error& error, std::string context);
// "cannot extract import archive entry {entry_name}: {code}: {message}".
bq::Error import_entry_error(std::string_view entry_name, const bq::Error& error);

// The failure the reader resource server receives: a code and a phase, no
// text of its own.
bq::Error resource_failure(std::string_view code, std::string_view phase);
bq::Error archive_error_to_resource_failure(const bq::Error& error);
// {code "io_error", phase "materialize"}; the I/O failure's text is dropped.
bq::Error io_error_resource_failure(const bq::Error& io_failure);

// Failures of publication conversion raised while MOBI text or FONT records
// are materialised: a code, a phase and a message. The decoder errors of the
// MOBI text decompressors are a static code and message.
bq::Error palmdoc_resource_error(std::string_view decoder_code, std::string_view decoder_message);
bq::Error huff_decoder_missing_error();
bq::Error font_key_range_error();
bq::Error font_zlib_error();
bq::Error font_output_limit_error();

}  // namespace bq::formats::archive
