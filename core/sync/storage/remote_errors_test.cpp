/*
 * Checks how failed requests become remote error records, mostly with tables of cases. A record
 * starts from an HTTP status or from a transport failure without an answer, and
 * refine_remote_error_code may then correct its kind and retryable flag by the provider's own
 * code. The tests build their input in memory and compare the fields of the result, so they need
 * neither a network nor a database.
 */
#include "core/sync/storage/remote_errors.h"

#include <gtest/gtest.h>

namespace bq::sync::storage {
namespace {

using domain::CloudRemoteError;
using Kind = domain::CloudRemoteErrorKind;
using net::HttpFailure;
using net::HttpFailureClass;

// The table holds single statuses with a kind of their own and the edges of the ranges: 500, 506,
// 508 and 599 are temporary while 507 between them is a full store, and 499 and 600 on either side
// are permanent. The provider is passed with blanks around it and must come out trimmed.
TEST(RemoteErrorFromHttpStatus, KindAndRetryByStatus) {
  struct Case {
    uint16_t status;
    Kind kind;
    bool retryable;
  };
  const Case cases[] = {
      {401, Kind::Authentication, false},
      {403, Kind::PermissionDenied, false},
      {404, Kind::NotFound, false},
      {409, Kind::Conflict, false},
      {412, Kind::PreconditionFailed, false},
      {413, Kind::PayloadTooLarge, false},
      {429, Kind::RateLimited, true},
      {507, Kind::StorageQuotaExceeded, false},
      {408, Kind::TemporarilyUnavailable, true},
      {423, Kind::TemporarilyUnavailable, true},
      {500, Kind::TemporarilyUnavailable, true},
      {503, Kind::TemporarilyUnavailable, true},
      {506, Kind::TemporarilyUnavailable, true},
      {508, Kind::TemporarilyUnavailable, true},
      {599, Kind::TemporarilyUnavailable, true},
      {600, Kind::Permanent, false},
      {400, Kind::Permanent, false},
      {405, Kind::Permanent, false},
      {499, Kind::Permanent, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    const CloudRemoteError e =
        remote_error_from_http_status(" webdav ", c.status, "get", 77, std::string("rid"));
    EXPECT_EQ(e.kind, c.kind);
    EXPECT_EQ(e.retryable, c.retryable);
    EXPECT_EQ(e.provider, "webdav");
    EXPECT_EQ(e.operation, "get");
    EXPECT_EQ(e.http_status, c.status);
    EXPECT_EQ(e.provider_code, std::to_string(c.status));
    EXPECT_EQ(e.retry_after, 77u);
    EXPECT_EQ(e.request_id, "rid");
    EXPECT_FALSE(e.outcome_unknown);
  }
}

// The outcome flag decides the kind only after a time-out; without one both values give
// NetworkUnavailable. The flag itself is carried into the record in all four cases, and the fields
// that an HTTP answer would fill stay empty.
TEST(UnknownTransportError, KindFromTimeoutAndOutcome) {
  struct Case {
    bool timed_out;
    bool outcome_unknown;
    Kind kind;
  };
  const Case cases[] = {
      {false, false, Kind::NetworkUnavailable},
      {false, true, Kind::NetworkUnavailable},
      {true, true, Kind::TimeoutUnknownOutcome},
      {true, false, Kind::TimeoutKnownNotSent},
  };
  for (const Case& c : cases) {
    const CloudRemoteError e = unknown_transport_error("put", c.timed_out, c.outcome_unknown, {});
    EXPECT_EQ(e.kind, c.kind);
    EXPECT_EQ(e.provider, "unknown");
    EXPECT_TRUE(e.retryable);
    EXPECT_EQ(e.outcome_unknown, c.outcome_unknown);
    EXPECT_FALSE(e.http_status);
    EXPECT_FALSE(e.provider_code);
    EXPECT_FALSE(e.retry_after);
  }
}

// Each case takes its kind from the status first and then lets the code correct it. S3 codes are
// compared with case, so "slowdown" leaves the 503 as it was, while the OAuth cases pass with
// capitals, quotes, a trailing dot or a hyphen for the underscore. The Google Drive reason counts
// under 403 and not under 400, and invalid_grant changes nothing under read_object because that is
// no token operation.
TEST(RefineRemoteErrorCode, ProviderCodesCorrectTheStatusKind) {
  struct Case {
    std::string provider;
    uint16_t status;
    std::string operation;
    std::optional<std::string> code;
    Kind kind;
    bool retryable;
  };
  const Case cases[] = {
      {"s3", 503, "get_object", "SlowDown", Kind::RateLimited, true},
      {"s3", 503, "get_object", "slowdown", Kind::TemporarilyUnavailable, true},
      {"s3", 403, "get_object", "SignatureDoesNotMatch", Kind::InvalidConfiguration, false},
      {"s3", 403, "get_object", "InvalidAccessKeyId", Kind::Authentication, false},
      {"s3", 400, "put_object", "EntityTooLarge", Kind::PayloadTooLarge, false},
      {"s3", 403, "put_object", "QuotaExceeded", Kind::StorageQuotaExceeded, false},
      {"s3", 404, "get_object", "NoSuchBucket", Kind::InvalidConfiguration, false},
      // An S3 code never goes on to the OAuth codes.
      {"s3", 400, "token", "invalid_grant", Kind::Permanent, false},
      {"google_drive", 403, "files", "rateLimitExceeded", Kind::RateLimited, true},
      {"google_drive", 403, "files", "backendError", Kind::TemporarilyUnavailable, true},
      {"google_drive", 403, "files", "storageQuotaExceeded", Kind::StorageQuotaExceeded, false},
      {"google_drive", 400, "files", "rateLimitExceeded", Kind::Permanent, false},
      {"google_drive", 403, "refresh_token", "invalid_grant", Kind::Authentication, false},
      {"onedrive", 400, "oauth_refresh", "invalid-grant", Kind::Authentication, false},
      {"onedrive", 400, "Token_Refresh", " \"Invalid_Scope\". ", Kind::InvalidConfiguration, false},
      {"onedrive", 400, "read_object", "invalid_grant", Kind::Permanent, false},
      {"onedrive", 400, "token", "something_else", Kind::Permanent, false},
      {"s3", 503, "get_object", std::nullopt, Kind::TemporarilyUnavailable, true},
      {"s3", 503, "get_object", "   ", Kind::TemporarilyUnavailable, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.provider + " " + c.code.value_or("<none>"));
    CloudRemoteError e = remote_error_from_http_status(c.provider, c.status, c.operation, {}, {});
    e.outcome_unknown = true;
    refine_remote_error_code(e, c.operation, c.code);
    EXPECT_EQ(e.kind, c.kind);
    EXPECT_EQ(e.retryable, c.retryable);
    // A blank code leaves the status in place, such as "503". Any other code is expected exactly
    // as passed, blanks and quotes included, even if no rule knew it.
    const bool blank = !c.code || c.code->find_first_not_of(' ') == std::string::npos;
    EXPECT_EQ(e.provider_code, blank ? std::to_string(c.status) : *c.code);
  }
}

TEST(RefineRemoteErrorCode, AChangedKindMakesTheOutcomeKnown) {
  CloudRemoteError e = remote_error_from_http_status("s3", 503, "put_object", {}, {});
  // A record built from a status starts with a known outcome, so the flag is raised by hand here.
  // SlowDown then moves the kind from TemporarilyUnavailable to RateLimited, and the flag must
  // fall with that change.
  e.outcome_unknown = true;
  refine_remote_error_code(e, "put_object", std::string("SlowDown"));
  EXPECT_FALSE(e.outcome_unknown);
}

TEST(ProviderTransportError, IsARemoteFailureUnderTheProvidersName) {
  const auto error = provider_transport_error("s3", "get_object", false, false, {});
  // get_if gives null when the variant holds another alternative, so the assertion below has to
  // come before the pointer is used.
  const auto* failure = std::get_if<domain::file_backed::RemoteFailure>(&error);
  ASSERT_NE(failure, nullptr);
  EXPECT_EQ(failure->error.provider, "s3");
  EXPECT_EQ(failure->error.operation, "get_object");
  EXPECT_EQ(failure->error.kind, Kind::NetworkUnavailable);
  EXPECT_TRUE(failure->error.retryable);
  EXPECT_FALSE(failure->error.http_status);
}

// The outcome stays unknown only if the caller said so and the request may have reached the
// server. A refused connection clears it through connect_failed and a bad URL through before_send,
// while a cut body keeps it. The resulting outcome also picks the kind after a time-out: a stall
// before the connection was made is TimeoutKnownNotSent, a later one TimeoutUnknownOutcome.
TEST(HttpTransportError, CodeAndOutcomeFromTheFailure) {
  // What the client reports (class, timed out, never connected, never sent)
  // and what is asked of the error (was the outcome unknown to the caller),
  // then the kind, code and outcome the error carries.
  struct Case {
    const char* name;
    HttpFailureClass failure_class;
    bool timed_out;
    bool connect_failed;
    bool before_send;
    bool outcome_unknown;
    Kind kind;
    const char* code;
    bool expect_unknown;
  };
  using C = HttpFailureClass;
  const Case cases[] = {
      {"refused", C::Connect, false, true, false, true, Kind::NetworkUnavailable, "connect", false},
      {"connect time-out", C::Timeout, true, true, false, true, Kind::TimeoutKnownNotSent,
       "timeout", false},
      {"stalled body", C::Timeout, true, false, false, true, Kind::TimeoutUnknownOutcome, "timeout",
       true},
      {"stalled head", C::Stalled, true, false, false, true, Kind::TimeoutUnknownOutcome, "stalled",
       true},
      {"stalled before the connection was made", C::Stalled, true, true, false, true,
       Kind::TimeoutKnownNotSent, "stalled", false},
      {"untrusted certificate", C::Certificate, false, true, false, true, Kind::NetworkUnavailable,
       "certificate", false},
      {"cut body", C::Body, false, false, false, true, Kind::NetworkUnavailable, "body", true},
      {"bad url", C::Builder, false, false, true, true, Kind::NetworkUnavailable, "builder", false},
      {"redirect", C::Redirect, false, false, false, false, Kind::NetworkUnavailable, "redirect",
       false},
      {"decode", C::Decode, false, false, false, true, Kind::NetworkUnavailable, "decode", true},
      {"request", C::Request, false, false, false, true, Kind::NetworkUnavailable, "request", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const HttpFailure failure{.failure_class = c.failure_class,
                              .timed_out = c.timed_out,
                              .connect_failed = c.connect_failed,
                              .before_send = c.before_send,
                              .message = c.name};
    const CloudRemoteError e =
        http_transport_error("webdav", "get", failure, c.outcome_unknown, std::string("7"));
    EXPECT_EQ(e.provider, "webdav");
    EXPECT_EQ(e.kind, c.kind);
    EXPECT_EQ(e.provider_code, c.code);
    EXPECT_EQ(e.outcome_unknown, c.expect_unknown);
    EXPECT_EQ(e.request_id, "7");
    // The flag does not depend on the failure class: even the bad URL and the untrusted
    // certificate are retryable.
    EXPECT_TRUE(e.retryable);
  }
}

}  // namespace
}  // namespace bq::sync::storage
