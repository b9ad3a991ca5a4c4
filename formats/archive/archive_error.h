// The one error of the archive layer, its limit presets and the small error
// adaptors that callers outside the layer use.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tl/expected.hpp>

#include "core/utils/error.h"

namespace bq::formats::archive {

// Error codes (ArchiveError::code), a closed set.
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

// Phases (ArchiveError::phase).
inline constexpr std::string_view kPhaseOpen = "open";
inline constexpr std::string_view kPhaseIndex = "index";
inline constexpr std::string_view kPhaseMaterialize = "materialize";
inline constexpr std::string_view kPhaseSource = "source";

struct ArchiveError {
  std::string_view code;   // one of the codes above
  std::string_view phase;  // one of the phases above
  std::optional<std::string> entry_name;
  std::string message;

  // "code: message"; the entry name and the phase are not part of it.
  std::string display() const;
  // ArchiveError { code: "...", phase: "...", entry: Some("..."), message: "..." }
  std::string debug_text() const;
  // A bq::Error whose code is this code and whose message is display().
  bq::Error to_error() const;

  bool operator==(const ArchiveError&) const = default;
};

template <class T>
using ArchiveResult = tl::expected<T, ArchiveError>;
using ArchiveStatus = tl::expected<void, ArchiveError>;

// An archive-wide error (no entry name).
ArchiveError archive_error(std::string_view code, std::string_view phase, std::string message);
// An error about one entry.
ArchiveError entry_error(std::string_view code, std::string_view phase, std::string entry_name,
                         std::string message);
// An operating-system error: code "io_error", the system error's text.
ArchiveError io_error(std::string_view phase, int sys_errno,
                      std::optional<std::string> entry_name = std::nullopt);
// An error of phase "materialize".
ArchiveError archive_materialize_error(std::string_view code, std::string_view entry_name,
                                       std::string_view message);

inline tl::unexpected<ArchiveError> fail(ArchiveError e) {
  return tl::unexpected<ArchiveError>(std::move(e));
}

// The import path's context error: displays `context`, keeps the archive
// error (as a bq::Error with its code) as the cause.
bq::Error box_archive_error(ArchiveError error, std::string context);
// "cannot extract import archive entry {entry_name}: {code}: {message}".
bq::Error import_entry_error(std::string_view entry_name, ArchiveError error);

// The two-text failure the reader resource server receives.
struct ResourceFailure {
  std::string code;
  std::string phase;
  bool operator==(const ResourceFailure&) const = default;
};

ResourceFailure archive_error_to_resource_failure(ArchiveError error);
// {code "io_error", phase "materialize"}; the I/O failure's text is dropped.
ResourceFailure io_error_resource_failure(const bq::Error& io_failure);

// The failure of publication conversion.
struct PublicationError {
  std::string message;
  std::string code;
  std::string phase;
  bool operator==(const PublicationError&) const = default;
};

// Failures raised while MOBI text or FONT records are materialised. The
// decoder errors of the MOBI text decompressors are a static code and message.
PublicationError palmdoc_resource_error(std::string_view decoder_code,
                                        std::string_view decoder_message);
PublicationError huff_resource_error(std::string_view decoder_code,
                                     std::string_view decoder_message);
PublicationError huff_decoder_missing_error();
PublicationError font_key_range_error();
PublicationError font_zlib_error();
PublicationError font_output_limit_error();

}  // namespace bq::formats::archive
