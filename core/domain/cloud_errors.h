// The error records of the storage providers: the remote error of every
// provider and the error the providers hand to the file-backed sync log.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "core/json/record.h"
#include "core/utils/error.h"

namespace bq::domain {

enum class CloudRemoteErrorKind {
  Authentication,
  PermissionDenied,
  NotFound,
  Conflict,
  PreconditionFailed,
  RateLimited,
  TemporarilyUnavailable,
  NetworkUnavailable,
  TimeoutKnownNotSent,
  TimeoutUnknownOutcome,
  StorageQuotaExceeded,
  PayloadTooLarge,
  InvalidRemoteData,
  InvalidConfiguration,
  Permanent,
};
BQ_JSON_ENUM(
    CloudRemoteErrorKind, "CloudRemoteErrorKind",
    item(CloudRemoteErrorKind::Authentication, "authentication", "Authentication"),
    item(CloudRemoteErrorKind::PermissionDenied, "permission_denied", "PermissionDenied"),
    item(CloudRemoteErrorKind::NotFound, "not_found", "NotFound"),
    item(CloudRemoteErrorKind::Conflict, "conflict", "Conflict"),
    item(CloudRemoteErrorKind::PreconditionFailed, "precondition_failed", "PreconditionFailed"),
    item(CloudRemoteErrorKind::RateLimited, "rate_limited", "RateLimited"),
    item(CloudRemoteErrorKind::TemporarilyUnavailable, "temporarily_unavailable",
         "TemporarilyUnavailable"),
    item(CloudRemoteErrorKind::NetworkUnavailable, "network_unavailable", "NetworkUnavailable"),
    item(CloudRemoteErrorKind::TimeoutKnownNotSent, "timeout_known_not_sent",
         "TimeoutKnownNotSent"),
    item(CloudRemoteErrorKind::TimeoutUnknownOutcome, "timeout_unknown_outcome",
         "TimeoutUnknownOutcome"),
    item(CloudRemoteErrorKind::StorageQuotaExceeded, "storage_quota_exceeded",
         "StorageQuotaExceeded"),
    item(CloudRemoteErrorKind::PayloadTooLarge, "payload_too_large", "PayloadTooLarge"),
    item(CloudRemoteErrorKind::InvalidRemoteData, "invalid_remote_data", "InvalidRemoteData"),
    item(CloudRemoteErrorKind::InvalidConfiguration, "invalid_configuration",
         "InvalidConfiguration"),
    item(CloudRemoteErrorKind::Permanent, "permanent", "Permanent"))

// Shown as text by display(): what failed, where, and the server's answer.
struct CloudRemoteError {
  std::string provider;
  CloudRemoteErrorKind kind = CloudRemoteErrorKind::Permanent;
  std::string operation;
  std::optional<uint16_t> http_status;
  std::optional<std::string> provider_code;
  // Unix seconds from which the request may be tried again.
  std::optional<uint64_t> retry_after;
  std::optional<std::string> request_id;
  bool retryable = false;
  bool outcome_unknown = false;
};
BQ_JSON_RECORD(CloudRemoteError, "CloudRemoteError", field("provider", &CloudRemoteError::provider),
               field("kind", &CloudRemoteError::kind),
               field("operation", &CloudRemoteError::operation),
               field("http_status", &CloudRemoteError::http_status, null_when_absent),
               field("provider_code", &CloudRemoteError::provider_code, null_when_absent),
               field("retry_after", &CloudRemoteError::retry_after, null_when_absent),
               field("request_id", &CloudRemoteError::request_id, null_when_absent),
               field("retryable", &CloudRemoteError::retryable),
               field("outcome_unknown", &CloudRemoteError::outcome_unknown))

namespace file_backed {
struct PreconditionFailed {
  std::string path;
};
struct ParentCollectionMissing {
  std::string path;
};
struct DeltaCursorExpired {};
struct RemoteStatus {
  std::string operation;
  uint16_t status = 0;
};
struct RemoteFailure {
  CloudRemoteError error;
};
BQ_JSON_VARIANT(PreconditionFailed, "FileBackedStoreError", "PreconditionFailed",
                "PreconditionFailed", field("path", &PreconditionFailed::path))
BQ_JSON_VARIANT(ParentCollectionMissing, "FileBackedStoreError", "ParentCollectionMissing",
                "ParentCollectionMissing", field("path", &ParentCollectionMissing::path))
BQ_JSON_VARIANT(DeltaCursorExpired, "FileBackedStoreError", "DeltaCursorExpired",
                "DeltaCursorExpired")
BQ_JSON_VARIANT(RemoteStatus, "FileBackedStoreError", "RemoteStatus", "RemoteStatus",
                field("operation", &RemoteStatus::operation),
                field("status", &RemoteStatus::status))
BQ_JSON_VARIANT(RemoteFailure, "FileBackedStoreError", "RemoteFailure", "RemoteFailure",
                field("error", &RemoteFailure::error))
}  // namespace file_backed

using FileBackedStoreError =
    std::variant<file_backed::PreconditionFailed, file_backed::ParentCollectionMissing,
                 file_backed::DeltaCursorExpired, file_backed::RemoteStatus,
                 file_backed::RemoteFailure>;
// Found through the alternatives' namespace.
namespace file_backed {
BQ_JSON_CHOICE(FileBackedStoreError, "FileBackedStoreError", "")
}  // namespace file_backed

// "webdav get_object failed: not found (HTTP 404)": the provider, the
// operation, the kind in words, then the status and the provider's code
// where they were answered.
std::string display(const CloudRemoteError& error);
std::string display(const FileBackedStoreError& error);
std::string debug_text(const CloudRemoteError& error, bool multiline = false);
std::string debug_text(const FileBackedStoreError& error, bool multiline = false);

// The general error value that provider operations return: the display
// text as its message and the error itself as its typed record.
bq::Error to_error(const FileBackedStoreError& error);

}  // namespace bq::domain
