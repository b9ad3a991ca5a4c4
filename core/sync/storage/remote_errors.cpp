/*
 * Turns failed storage requests into error records that tell what went wrong, whether a retry may
 * help and whether the request may have taken effect. An HTTP answer is first classed by its
 * status, and the provider's own code can then refine that class by rules for Google Drive, S3 or
 * OAuth. Failures in transport start from a common record that is then given its provider. Further
 * functions build and recognise replies that are not the storage's own or that run past the
 * announced size. Nothing here keeps state between calls.
 */
#include "core/sync/storage/remote_errors.h"

#include <fmt/format.h>

#include <array>

#include "core/utils/error_record.h"
#include "core/utils/text.h"

namespace bq::sync::storage {
namespace {

using domain::CloudRemoteError;
using Kind = domain::CloudRemoteErrorKind;

// Statuses with a meaning of their own are matched before the 5xx range, so 507 becomes a quota
// failure while 503 is temporary. Whatever is left, such as 400, is permanent.
Kind kind_for_status(uint16_t status) {
  switch (status) {
    case 401:
      return Kind::Authentication;
    case 403:
      return Kind::PermissionDenied;
    case 404:
      return Kind::NotFound;
    case 409:
      return Kind::Conflict;
    case 412:
      return Kind::PreconditionFailed;
    case 413:
      return Kind::PayloadTooLarge;
    case 429:
      return Kind::RateLimited;
    case 507:
      return Kind::StorageQuotaExceeded;
    // A request time-out and a lock can both pass with time, so these two are treated like server
    // errors despite being 4xx.
    case 408:
    case 423:
      return Kind::TemporarilyUnavailable;
    default:
      break;
  }
  if (status >= 500 && status <= 599) return Kind::TemporarilyUnavailable;
  return Kind::Permanent;
}

// Sets kind and retryable together so that a refined kind never keeps the old retry answer. A
// provider code means the server replied, hence the outcome is known. Status, code, retry delay
// and request id are left alone.
void set_kind(CloudRemoteError& error, Kind kind, bool retryable) {
  error.kind = kind;
  error.retryable = retryable;
  error.outcome_unknown = false;
}

template <size_t N>
bool one_of(std::string_view code, const std::array<std::string_view, N>& codes) {
  for (std::string_view c : codes) {
    if (c == code) return true;
  }
  return false;
}

// Returns whether the code settled the matter; on false the caller goes on to the OAuth rules.
// Drive uses 403 for rate limits and full storage as well as for missing permission, so only that
// status is looked at.
bool refine_google_drive(CloudRemoteError& error, std::string_view code) {
  if (error.http_status != 403) return false;
  // "quotaExceeded" belongs here as a request limit that is worth retrying, unlike
  // "storageQuotaExceeded", which means no room is left and is not retried.
  static constexpr std::array<std::string_view, 5> kRateLimited = {
      "quotaExceeded", "rateLimitExceeded", "dailyLimitExceeded", "userRateLimitExceeded",
      "sharingRateLimitExceeded"};
  if (code == "backendError") {
    set_kind(error, Kind::TemporarilyUnavailable, true);
  } else if (one_of(code, kRateLimited)) {
    set_kind(error, Kind::RateLimited, true);
  } else if (code == "storageQuotaExceeded") {
    set_kind(error, Kind::StorageQuotaExceeded, false);
  } else {
    return false;
  }
  return true;
}

// Replaces the class taken from the status where the code says more: a 403 with
// "SignatureDoesNotMatch" changes from PermissionDenied to InvalidConfiguration. A code in none of
// the lists leaves the error as it was.
void refine_s3(CloudRemoteError& error, std::string_view code) {
  static constexpr std::array<std::string_view, 3> kAuthentication = {
      "ExpiredToken", "InvalidToken", "InvalidAccessKeyId"};
  static constexpr std::array<std::string_view, 6> kConfiguration = {
      "NoSuchBucket",         "InvalidRegion",         "PermanentRedirect",
      "RequestTimeTooSkewed", "SignatureDoesNotMatch", "AuthorizationHeaderMalformed"};
  if (code == "SlowDown") {
    set_kind(error, Kind::RateLimited, true);
  } else if (one_of(code, kAuthentication)) {
    set_kind(error, Kind::Authentication, false);
  } else if (one_of(code, kConfiguration)) {
    set_kind(error, Kind::InvalidConfiguration, false);
  } else if (code == "QuotaExceeded") {
    set_kind(error, Kind::StorageQuotaExceeded, false);
  } else if (code == "EntityTooLarge") {
    set_kind(error, Kind::PayloadTooLarge, false);
  }
}

// Plain ASCII ranges keep the answer independent of the locale. The hyphen is not included, so
// oauth_code strips it at the ends but keeps it inside.
bool is_oauth_code_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

// The code between its first and last word character, lower-cased, with
// "-" read as "_" (OAuth servers spell "invalid-grant" both ways).
std::string oauth_code(std::string_view code) {
  // For example, "Invalid-Grant" in quotes loses the quotes and becomes invalid_grant. If there is
  // no word character, both positions end at the size and the result is empty, which matches no
  // list.
  size_t first = 0;
  while (first < code.size() && !is_oauth_code_char(code[first])) ++first;
  size_t last = code.size();
  while (last > first && !is_oauth_code_char(code[last - 1])) --last;
  std::string out = ascii_lower(code.substr(first, last - first));
  for (char& c : out) {
    if (c == '-') c = '_';
  }
  return out;
}

void refine_oauth(CloudRemoteError& error, std::string_view operation, std::string_view code) {
  // Only operations whose name contains "token" or "oauth" are refined, so a code such as
  // "access_denied" from an ordinary storage request keeps the class its status gave it.
  const std::string op = ascii_lower(operation);
  if (op.find("token") == std::string::npos && op.find("oauth") == std::string::npos) return;
  // These are cured by signing in again, while the next list points to a wrong client setup.
  // Neither is marked retryable, because repeating the same request would not help.
  static constexpr std::array<std::string_view, 8> kAuthentication = {
      "invalid_rapt",  "invalid_grant",  "token_expired",    "invalid_token",
      "access_denied", "login_required", "consent_required", "interaction_required"};
  static constexpr std::array<std::string_view, 7> kConfiguration = {"invalid_scope",
                                                                     "invalid_client",
                                                                     "invalid_request",
                                                                     "unauthorized_client",
                                                                     "redirect_uri_mismatch",
                                                                     "unsupported_grant_type",
                                                                     "unsupported_response_type"};
  const std::string normal = oauth_code(code);
  if (one_of(normal, kAuthentication)) {
    set_kind(error, Kind::Authentication, false);
  } else if (one_of(normal, kConfiguration)) {
    set_kind(error, Kind::InvalidConfiguration, false);
  }
}

}  // namespace

CloudRemoteError remote_error_from_http_status(std::string_view provider, uint16_t status,
                                               std::string_view operation,
                                               std::optional<uint64_t> retry_after,
                                               const std::optional<std::string>& request_id) {
  CloudRemoteError error;
  // Trimmed because refine_remote_error_code compares the provider name exactly.
  error.provider = std::string(trim_unicode_whitespace(provider));
  error.kind = kind_for_status(status);
  error.operation = std::string(operation);
  error.http_status = status;
  // The status serves as the code until a provider code replaces it, so a 429 without one still
  // carries "429".
  error.provider_code = std::to_string(status);
  error.retry_after = retry_after;
  error.request_id = request_id;
  // This covers 408, 423, 429 and the 5xx statuses except 507, which was classed as a quota
  // failure.
  error.retryable = error.kind == Kind::RateLimited || error.kind == Kind::TemporarilyUnavailable;
  error.outcome_unknown = false;
  return error;
}

CloudRemoteError unknown_transport_error(std::string_view operation, bool timed_out,
                                         bool outcome_unknown,
                                         const std::optional<std::string>& request_id) {
  CloudRemoteError error;
  // A placeholder that both callers in this file overwrite with the real provider.
  error.provider = "unknown";
  error.operation = std::string(operation);
  // Only a time-out is split by outcome. Without one the kind is NetworkUnavailable even if the
  // outcome is unknown, so the doubt then shows in the flag alone.
  error.kind = !timed_out        ? Kind::NetworkUnavailable
               : outcome_unknown ? Kind::TimeoutUnknownOutcome
                                 : Kind::TimeoutKnownNotSent;
  error.request_id = request_id;
  // Retryable does not mean that the first request had no effect; outcome_unknown has to be read
  // along with it before a write is repeated.
  error.retryable = true;
  error.outcome_unknown = outcome_unknown;
  return error;
}

// Expects an error whose provider is already set, since that name picks the rules. A missing or
// blank code changes nothing.
void refine_remote_error_code(CloudRemoteError& error, std::string_view operation,
                              const std::optional<std::string>& provider_code) {
  if (!provider_code || is_blank(*provider_code)) return;
  // The code is stored as received; only the copy used for matching is trimmed.
  error.provider_code = *provider_code;
  const std::string_view code = trim_unicode_whitespace(*provider_code);
  if (error.provider == "google_drive" && refine_google_drive(error, code)) return;
  // S3 errors stop here, whereas a Drive code that was not recognised still falls through to the
  // OAuth rules.
  if (error.provider == "s3") {
    refine_s3(error, code);
    return;
  }
  refine_oauth(error, operation, code);
}

domain::FileBackedStoreError provider_transport_error(
    std::string_view provider, std::string_view operation, bool timed_out, bool outcome_unknown,
    const std::optional<std::string>& request_id) {
  // No provider code is set on this path, unlike in http_transport_error, so is_stalled_transfer
  // has no code to recognise.
  CloudRemoteError error =
      unknown_transport_error(operation, timed_out, outcome_unknown, request_id);
  error.provider = std::string(provider);
  return domain::file_backed::RemoteFailure{std::move(error)};
}

// The missing HTTP status is part of the test: an error built from an answer does not count as a
// stall, whatever its code says.
bool is_stalled_transfer(const CloudRemoteError& error) {
  return !error.http_status &&
         error.provider_code == net::failure_code(net::HttpFailureClass::Stalled);
}

namespace {

// An answer that is not the storage's own, under its provider code.
Error reply_error(std::string_view provider, std::string_view operation, uint16_t status,
                  std::string_view code, std::string message) {
  CloudRemoteError error;
  error.provider = std::string(provider);
  // The kind is fixed and not derived from the status, because the status did not come from the
  // storage's normal answer. Even a 200 is reported as a temporary, retryable failure.
  error.kind = Kind::TemporarilyUnavailable;
  error.operation = std::string(operation);
  error.http_status = status;
  error.provider_code = std::string(code);
  error.retryable = true;
  return with_error_record(
      Error(std::move(message)),
      domain::FileBackedStoreError(domain::file_backed::RemoteFailure{std::move(error)}));
}

}  // namespace

Error unexpected_reply_error(std::string_view provider, std::string_view operation, uint16_t status,
                             std::string message) {
  return reply_error(provider, operation, status, kUnexpectedReplyCode, std::move(message));
}

// A download that ran too long counts as an unexpected reply too; is_longer_than_announced picks
// out that narrower case.
bool is_unexpected_reply(const CloudRemoteError& error) {
  return error.provider_code == kUnexpectedReplyCode ||
         error.provider_code == kLongerThanAnnouncedCode;
}

Status check_announced_size(int64_t received, int64_t announced_size, std::string_view provider,
                            uint16_t status) {
  // A negative announced size means none is known, so nothing is checked. With 5 announced, 5
  // received pass and 6 fail. Fewer bytes pass as well, so the check also works while a download
  // is still running.
  if (announced_size < 0 || received <= announced_size) return {};
  return fail(reply_error(provider, "get", status, kLongerThanAnnouncedCode,
                          fmt::format("{} download ran past the {} bytes its record announced",
                                      provider, announced_size)));
}

// An error without a storage record, or whose record is not a remote failure, gives false.
bool is_longer_than_announced(const Error& error) {
  const auto* record = find_error_record<domain::FileBackedStoreError>(error);
  const auto* failure = record ? std::get_if<domain::file_backed::RemoteFailure>(record) : nullptr;
  return failure && failure->error.provider_code == kLongerThanAnnouncedCode;
}

bool is_web_page_media_type(std::optional<std::string_view> content_type) {
  if (!content_type) return false;
  // Cuts off parameters and ignores case, so "Text/HTML; charset=utf-8" compares as "text/html".
  // Without a semicolon, find returns npos and the whole value is kept.
  const std::string type =
      ascii_lower(trim_unicode_whitespace(content_type->substr(0, content_type->find(';'))));
  return type == "text/html" || type == "application/xhtml+xml";
}

CloudRemoteError http_transport_error(std::string_view provider, std::string_view operation,
                                      const net::HttpFailure& failure, bool outcome_unknown,
                                      const std::optional<std::string>& request_id) {
  const bool timed_out =
      failure.timed_out || failure.failure_class == net::HttpFailureClass::Timeout;
  // A request that never left cannot have taken effect, so this overrides the caller's doubt. A
  // time-out while connecting thus becomes TimeoutKnownNotSent even if outcome_unknown was passed
  // as true.
  const bool not_sent = failure.connect_failed || failure.before_send;
  CloudRemoteError error =
      unknown_transport_error(operation, timed_out, outcome_unknown && !not_sent, request_id);
  error.provider = std::string(provider);
  // A stall and an untrusted certificate keep their own codes: the user is
  // told something else for each than for a time-out or a refused
  // connection.
  const bool own_code = failure.failure_class == net::HttpFailureClass::Stalled ||
                        failure.failure_class == net::HttpFailureClass::Certificate;
  // The order matters when several flags are set: a connection attempt that timed out is coded as
  // Timeout and not Connect. A stall keeps its code even with the time-out flag set, which is what
  // is_stalled_transfer relies on.
  const net::HttpFailureClass code_class = own_code                 ? failure.failure_class
                                           : timed_out              ? net::HttpFailureClass::Timeout
                                           : failure.connect_failed ? net::HttpFailureClass::Connect
                                                                    : failure.failure_class;
  error.provider_code = std::string(net::failure_code(code_class));
  return error;
}

}  // namespace bq::sync::storage
