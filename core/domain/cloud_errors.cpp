/*
 * Turns cloud storage errors into display text, debug text and the general error type. A remote
 * error is worded from its provider, operation, kind and any status or code; a file-backed store
 * error chooses its sentence by variant alternative and embeds the remote wording when it wraps
 * one. The conversion to bq::Error builds on that display text and passes the typed error along
 * with it.
 */
#include "core/domain/cloud_errors.h"

#include <fmt/format.h>

#include "core/utils/error_record.h"
#include "core/utils/overloaded.h"

namespace bq::domain {

namespace {

// Permanent leaves the switch and shares the final "refused" with any value outside the
// enumerators. The words must read well after "failed: ".
std::string_view kind_words(CloudRemoteErrorKind kind) {
  switch (kind) {
    case CloudRemoteErrorKind::Authentication:
      return "authentication failed";
    case CloudRemoteErrorKind::PermissionDenied:
      return "permission denied";
    case CloudRemoteErrorKind::NotFound:
      return "not found";
    case CloudRemoteErrorKind::Conflict:
      return "conflict";
    case CloudRemoteErrorKind::PreconditionFailed:
      return "precondition failed";
    case CloudRemoteErrorKind::RateLimited:
      return "rate limited";
    case CloudRemoteErrorKind::TemporarilyUnavailable:
      return "temporarily unavailable";
    case CloudRemoteErrorKind::NetworkUnavailable:
      return "network unavailable";
    case CloudRemoteErrorKind::TimeoutKnownNotSent:
      return "timed out before it was sent";
    case CloudRemoteErrorKind::TimeoutUnknownOutcome:
      return "timed out with its outcome unknown";
    case CloudRemoteErrorKind::StorageQuotaExceeded:
      return "storage quota exceeded";
    case CloudRemoteErrorKind::PayloadTooLarge:
      return "payload too large";
    case CloudRemoteErrorKind::InvalidRemoteData:
      return "invalid remote data";
    case CloudRemoteErrorKind::InvalidConfiguration:
      return "invalid configuration";
    case CloudRemoteErrorKind::Permanent:
      break;
  }
  return "refused";
}

}  // namespace

// An empty provider reads as "storage" and an empty operation is left out. Operation "upload",
// kind NotFound and status 404 give "storage upload failed: not found (HTTP 404)".
std::string display(const CloudRemoteError& error) {
  std::string out = error.provider.empty() ? std::string("storage") : error.provider;
  if (!error.operation.empty()) out += " " + error.operation;
  out += fmt::format(" failed: {}", kind_words(error.kind));
  std::string answer;
  if (error.http_status) answer = fmt::format("HTTP {}", *error.http_status);
  // A provider's code that only repeats the status adds nothing.
  if (error.provider_code &&
      !(error.http_status && *error.provider_code == std::to_string(*error.http_status))) {
    // The comma is added only after a status: status 403 with code "quota" gives "(HTTP 403,
    // quota)", the code alone "(quota)". With status 404, code "404" is skipped.
    answer += (answer.empty() ? "" : ", ") + *error.provider_code;
  }
  if (!answer.empty()) out += " (" + answer + ")";
  return out;
}

// std::visit needs a handler for every alternative, so a new one added to the variant does not
// compile until it is worded here.
std::string display(const FileBackedStoreError& error) {
  return std::visit(Overloaded{
                        [](const file_backed::PreconditionFailed& e) {
                          return fmt::format("file-backed write precondition failed: {}", e.path);
                        },
                        [](const file_backed::ParentCollectionMissing& e) {
                          return fmt::format("file-backed parent collection missing: {}", e.path);
                        },
                        [](const file_backed::DeltaCursorExpired&) {
                          return std::string("file-backed delta cursor expired");
                        },
                        [](const file_backed::RemoteStatus& e) {
                          return fmt::format("file-backed remote request failed with HTTP {}: {}",
                                             e.status, e.operation);
                        },
                        [](const file_backed::RemoteFailure& e) {
                          return fmt::format("file-backed remote request failed: {}",
                                             display(e.error));
                        },
                    },
                    error);
}

// Prints the record's fields through the JSON layer, not the sentence made by display.
std::string debug_text(const CloudRemoteError& error, bool multiline) {
  return json::debug_text(error, multiline);
}

std::string debug_text(const FileBackedStoreError& error, bool multiline) {
  return json::debug_text(error, multiline);
}

// The message is built from `error` before the record is attached, so the text and the typed value
// describe the same failure.
bq::Error to_error(const FileBackedStoreError& error) {
  return with_error_record(bq::Error(display(error)), error);
}

}  // namespace bq::domain
