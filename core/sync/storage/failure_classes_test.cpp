#include "core/sync/storage/failure_classes.h"

#include <gtest/gtest.h>

#include <set>

#include "core/sync/storage/remote_errors.h"

namespace bq::sync::storage {
namespace {

using domain::CloudRemoteError;
using Kind = domain::CloudRemoteErrorKind;

CloudRemoteError error_of(std::string provider, Kind kind, std::string operation,
                          std::optional<uint16_t> status = std::nullopt) {
  CloudRemoteError e;
  e.provider = std::move(provider);
  e.kind = kind;
  e.operation = std::move(operation);
  e.http_status = status;
  return e;
}

TEST(IsRequestScopedFailure, Table) {
  struct Case {
    const char* name;
    CloudRemoteError error;
    bool scoped;
  };
  CloudRemoteError with_retry_after = error_of("webdav", Kind::NotFound, "get", 404);
  with_retry_after.retry_after = 100;
  CloudRemoteError s3_put_timeout = error_of("s3", Kind::TimeoutUnknownOutcome, "put_object");
  s3_put_timeout.outcome_unknown = true;
  CloudRemoteError s3_get_timeout = s3_put_timeout;
  s3_get_timeout.operation = "get_object";
  CloudRemoteError webdav_put_timeout = s3_put_timeout;
  webdav_put_timeout.provider = "webdav";
  webdav_put_timeout.operation = "put_file_conditional";
  CloudRemoteError drive_write_timeout = s3_put_timeout;
  drive_write_timeout.provider = "google_drive";
  drive_write_timeout.operation = "google_drive_write_temp";
  CloudRemoteError known_timeout = s3_put_timeout;
  known_timeout.outcome_unknown = false;
  const Case cases[] = {
      {"not found", error_of("s3", Kind::NotFound, "get_object", 404), true},
      {"conflict", error_of("s3", Kind::Conflict, "put_object", 409), true},
      {"precondition", error_of("webdav", Kind::PreconditionFailed, "put", 412), true},
      {"too large", error_of("s3", Kind::PayloadTooLarge, "put_object", 413), true},
      {"webdav full", error_of("webdav", Kind::StorageQuotaExceeded, "put_file", 507), true},
      {"s3 quota", error_of("s3", Kind::StorageQuotaExceeded, "put_object", 403), true},
      {"retry-after wins", with_retry_after, false},
      {"408", error_of("s3", Kind::TemporarilyUnavailable, "get_object", 408), true},
      {"423", error_of("webdav", Kind::TemporarilyUnavailable, "put", 423), true},
      {"s3 503", error_of("s3", Kind::TemporarilyUnavailable, "get_object", 503), false},
      {"s3 403", error_of("s3", Kind::PermissionDenied, "put_object", 403), false},
      {"webdav 403", error_of("webdav", Kind::PermissionDenied, "put", 403), true},
      {"webdav 500", error_of("webdav", Kind::TemporarilyUnavailable, "get", 500), true},
      {"webdav 503", error_of("webdav", Kind::TemporarilyUnavailable, "get", 503), false},
      {"webdav probe 405", error_of("webdav", Kind::Permanent, "cas_probe_create", 405), true},
      {"webdav put 405", error_of("webdav", Kind::Permanent, "put", 405), false},
      {"s3 probe 501", error_of("s3", Kind::TemporarilyUnavailable, "probe_conditional_write", 501),
       true},
      {"s3 put 501", error_of("s3", Kind::TemporarilyUnavailable, "put_object", 501), false},
      {"s3 put time-out", s3_put_timeout, true},
      {"s3 get time-out", s3_get_timeout, false},
      {"webdav put time-out", webdav_put_timeout, true},
      {"drive write time-out", drive_write_timeout, true},
      {"time-out known not sent", known_timeout, false},
      {"auth", error_of("webdav", Kind::Authentication, "get", 401), false},
      {"network", error_of("webdav", Kind::NetworkUnavailable, "get"), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_request_scoped_failure(c.error), c.scoped) << c.name;
  }
}

TEST(TransientRetryAt, BaseDelayWithJitterBounds) {
  struct Case {
    int64_t attempt;
    int64_t base;
    int64_t spread;
  };
  const Case cases[] = {{-3, 5, 1}, {0, 5, 1}, {1, 10, 2}, {2, 30, 6}, {3, 60, 12}, {7, 60, 12}};
  const int64_t now = 1'000'000;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.attempt);
    std::set<int64_t> delays;
    for (int i = 0; i < 200; ++i) {
      CloudRemoteError e =
          remote_error_from_http_status("webdav", 503, "get", {}, std::to_string(i));
      const auto at = transient_retry_at("webdav:alice", e, c.attempt, now);
      ASSERT_TRUE(at);
      delays.insert(*at - now);
    }
    EXPECT_EQ(*delays.begin(), c.base - c.spread);
    EXPECT_EQ(*delays.rbegin(), c.base + c.spread);
  }
}

TEST(TransientRetryAt, SeedFixesTheDelay) {
  const CloudRemoteError e = remote_error_from_http_status("s3", 429, "get_object", {}, {});
  const int64_t now = 5000;
  EXPECT_EQ(transient_retry_at("s3:a", e, 1, now), transient_retry_at(" s3:a ", e, 1, now));
  // The seed keeps the attempt as passed: 7 is clamped to the base of 3 but
  // spreads differently over many keys.
  int differing = 0;
  for (int i = 0; i < 50; ++i) {
    const std::string key = "s3:" + std::to_string(i);
    if (transient_retry_at(key, e, 3, now) != transient_retry_at(key, e, 7, now)) ++differing;
  }
  EXPECT_GT(differing, 0);
}

TEST(TransientRetryAt, ProviderTimeAndNonTransientKinds) {
  CloudRemoteError limited = remote_error_from_http_status("s3", 429, "get_object", 1001, {});
  EXPECT_EQ(transient_retry_at("s3:a", limited, 3, 1000), 1001);
  CloudRemoteError auth = remote_error_from_http_status("s3", 401, "get_object", {}, {});
  EXPECT_EQ(transient_retry_at("s3:a", auth, 0, 1000), std::nullopt);
  auth.retry_after = 5000;
  EXPECT_EQ(transient_retry_at("s3:a", auth, 0, 1000), 5000);
  CloudRemoteError late = remote_error_from_http_status("s3", 503, "get_object", {}, {});
  const auto at = transient_retry_at("s3:a", late, 0, INT64_MAX - 2);
  EXPECT_EQ(at, INT64_MAX);
}

TEST(FailureClassSets, TransientAndUserAction) {
  struct Case {
    std::string error_class;
    bool transient;
    bool user_action;
  };
  const Case cases[] = {
      {"request_limited", true, false},
      {" RateLimited ", true, false},
      {"rate_limited", false, false},
      {"sync_deferred", true, false},
      {"NetworkUnavailable", true, false},
      {"timeout_unknown_outcome", true, false},
      {"credential_temporarily_unavailable", true, true},
      // A full store refuses uploads only, which every later run tries again.
      {"storage_full", false, false},
      {"bucket_not_found", false, true},
      {" Authentication_Failed", false, true},
      {"remote_data_unrecoverable", false, true},
      {"local_network_permission_required", false, true},
      {"invalid_remote_data", false, false},
      {"", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error_class);
    EXPECT_EQ(is_transient_cloud_error(c.error_class), c.transient);
    EXPECT_EQ(requires_user_action_error(c.error_class), c.user_action);
  }
}

TEST(ClassifyCloudSyncFailure, MarkersInTheText) {
  struct Case {
    std::string text;
    std::string error_class;
    std::string message;
  };
  const Case cases[] = {
      {"preflight failed: cloud_local_preflight=CredentialUnavailable.", "credential_unavailable",
       "Cloud sync credentials are unavailable. Reconnect the provider."},
      {"cloud_local_preflight=private_staging_unavailable (no dir)", "private_staging_unavailable",
       "Cloud sync cannot access its private staging directory. Check app storage and try again."},
      {"cloud_local_preflight=DiskFull cloud_error_class=storage_full", "storage_full",
       "Cloud storage is full."},
      {"engine: V3_REPAIR_UNRECOVERABLE_head", "remote_data_unrecoverable",
       remote_data_unrecoverable_message()},
      {"PUT failed CLOUD_ERROR_CLASS=STORAGE_FULL", "storage_full", "Cloud storage is full."},
      {"cloud_error_class=authentication_failed", "authentication_failed",
       "Authentication failed. Check your username and app password."},
      {"cloud_error_class=permission_denied", "permission_denied",
       "Cloud sync does not have permission to access this location."},
      {"cloud_error_class=request_limited", "request_limited",
       "Cloud sync is paused until the provider allows more requests."},
      {"cloud_error_class=temporarily_unavailable", "temporarily_unavailable",
       "Cloud sync is temporarily unavailable. Try again later."},
      {"disk on fire", "sync_deferred", "Some changes are saved locally and will sync later."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto r = classify_cloud_sync_failure(c.text);
    EXPECT_EQ(r.error_class, c.error_class);
    EXPECT_EQ(r.message, c.message);
  }
}

TEST(CloudSyncUserMessage, SentencePerClass) {
  const std::string generic = "Cloud sync could not complete and will keep retrying automatically.";
  const std::string unavailable =
      "Cloud sync remains temporarily unavailable and will keep retrying automatically.";
  struct Case {
    std::string error_class;
    std::string message;
  };
  const Case cases[] = {
      {"", generic},
      {"sync_deferred", generic},
      {"something_new", generic},
      {" RateLimited", "The cloud provider is limiting requests. Sync will retry automatically."},
      {"timeoutknownnotsent", unavailable},
      {"network_unavailable", unavailable},
      {"invalid_remote_data", remote_data_unrecoverable_message()},
      {"STORAGE_FULL", "Cloud storage is full."},
      {"book_file_missing", std::string(kMissingBookFileMessage)},
      {"authentication_failed", "Authentication failed. Check your account credentials."},
      {"local_network_permission_required",
       "Allow local network access for WebDAV, then try cloud sync again."},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(cloud_sync_user_message(c.error_class), c.message) << c.error_class;
  }
}

TEST(RemoteDataUnrecoverableMessage, NamesTheSupportAddressOfTheBuild) {
  constexpr std::string_view kAddress = BQ_SUPPORT_ADDRESS;
  if (kAddress.empty()) {
    EXPECT_EQ(remote_data_unrecoverable_message(), "Cloud sync could not repair remote data.");
  } else {
    EXPECT_EQ(remote_data_unrecoverable_message(),
              "Cloud sync could not repair remote data. Contact " + std::string(kAddress) + ".");
  }
}

TEST(KindTables, ClassAndBlockPerKind) {
  struct Case {
    Kind kind;
    std::string error_class;
    std::optional<int64_t> block;
    std::optional<int64_t> tolerant_block;
  };
  const Case cases[] = {
      {Kind::Authentication, "authentication_failed", 1800, 1800},
      {Kind::PermissionDenied, "permission_denied", 1800, 1800},
      {Kind::NotFound, "sync_deferred", std::nullopt, std::nullopt},
      {Kind::Conflict, "sync_deferred", std::nullopt, std::nullopt},
      {Kind::PreconditionFailed, "sync_deferred", std::nullopt, std::nullopt},
      {Kind::RateLimited, "request_limited", 5, std::nullopt},
      {Kind::TemporarilyUnavailable, "temporarily_unavailable", 5, std::nullopt},
      {Kind::NetworkUnavailable, "network_unavailable", 5, 5},
      {Kind::TimeoutKnownNotSent, "timeout_known_not_sent", 5, std::nullopt},
      {Kind::TimeoutUnknownOutcome, "timeout_unknown_outcome", 5, std::nullopt},
      {Kind::StorageQuotaExceeded, "storage_full", 1800, 1800},
      {Kind::PayloadTooLarge, "sync_deferred", std::nullopt, std::nullopt},
      {Kind::InvalidRemoteData, "remote_data_unrecoverable", std::nullopt, std::nullopt},
      {Kind::InvalidConfiguration, "invalid_configuration", 1800, 1800},
      {Kind::Permanent, "sync_deferred", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error_class);
    EXPECT_EQ(host_error_code_for_kind(c.kind), c.error_class);
    EXPECT_EQ(governor_block_seconds(c.kind, false), c.block);
    EXPECT_EQ(governor_block_seconds(c.kind, true), c.tolerant_block);
  }
}

TEST(ErrorCodes, DelayNormalisationAndBlockClass) {
  struct Case {
    std::optional<std::string> code;
    int64_t delay;
    std::string normal;
    std::string block_class;
  };
  const Case cases[] = {
      {"request_limited", 5, "request_limited", "request_limited"},
      {" RateLimited ", 60, "request_limited", "request_limited"},
      {"timeout_unknown_outcome", 60, "timeout_unknown_outcome", "temporarily_unavailable"},
      {"storage_full", 1800, "storage_full", "storage_full"},
      {"invalid_remote_data", 1800, "remote_data_unrecoverable", "remote_data_unrecoverable"},
      {"oauth_scope_missing", 1800, "oauth_scope_missing", "temporarily_unavailable"},
      {"credential_temporarily_unavailable", 60, "credential_temporarily_unavailable",
       "temporarily_unavailable"},
      // A failure with a name of its own blocks under that name, so the
      // runs it holds back say what happened.
      {"server_stalled", 5, "server_stalled", "server_stalled"},
      {"unexpected_server_reply", 5, "unexpected_server_reply", "unexpected_server_reply"},
      {"Storage_Full", 60, "storage_full", "storage_full"},
      {"Mixed_Unknown ", 60, "mixed_unknown", "temporarily_unavailable"},
      {"", 60, "sync_deferred", "temporarily_unavailable"},
      {std::nullopt, 60, "sync_deferred", "temporarily_unavailable"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code.value_or("<none>"));
    const std::string code = c.code.value_or("");
    EXPECT_EQ(retry_delay_for_error_code(code), c.delay);
    EXPECT_EQ(normalize_cloud_sync_error_code(c.code ? std::optional<std::string_view>(*c.code)
                                                     : std::nullopt),
              c.normal);
    const auto block = provider_block_class(code);
    EXPECT_EQ(block.error_class, c.block_class);
    EXPECT_EQ(block.message, cloud_sync_user_message(code));
  }
}

TEST(ParseCloudkitErrorText, Lines) {
  const int64_t now = 1000;
  struct Case {
    std::string text;
    std::optional<Kind> kind;
    std::optional<uint64_t> retry_after;
    bool outcome_unknown;
    bool retryable;
  };
  const Case cases[] = {
      {"cloudkit_error code=25 retry_after_seconds=none outcome_unknown=0",
       Kind::StorageQuotaExceeded, std::nullopt, false, false},
      {"push failed: cloudkit_error code=34", Kind::TimeoutUnknownOutcome, std::nullopt, true,
       true},
      {"cloudkit_error code=7 retry_after_seconds=30 outcome_unknown=1", Kind::RateLimited, 1030,
       true, true},
      {"cloudkit_error code=3 retry_after_seconds=-5", Kind::NetworkUnavailable, 1000, false, true},
      {"cloudkit_error code=4 retry_after_seconds=999999999", Kind::NetworkUnavailable,
       1000 + kMaxRetryAfterSeconds, false, true},
      {"cloudkit_error code=9 retry_after_seconds=+", Kind::Authentication, std::nullopt, false,
       false},
      {"cloudkit_error code=0", Kind::Permanent, std::nullopt, false, false},
      {"cloudkit_error code=99", Kind::Permanent, std::nullopt, false, false},
      {"cloudkit_error code=+14", Kind::Conflict, std::nullopt, false, false},
      {"cloudkit_error code=abc", std::nullopt, std::nullopt, false, false},
      {"cloudkit_error code=", std::nullopt, std::nullopt, false, false},
      {"some other failure", std::nullopt, std::nullopt, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto e = parse_cloudkit_error_text(c.text, now);
    ASSERT_EQ(e.has_value(), c.kind.has_value());
    if (!e) continue;
    EXPECT_EQ(e->kind, *c.kind);
    EXPECT_EQ(e->retry_after, c.retry_after);
    EXPECT_EQ(e->outcome_unknown, c.outcome_unknown);
    EXPECT_EQ(e->retryable, c.retryable);
    EXPECT_EQ(e->provider, "icloud");
    EXPECT_EQ(e->operation, "cloudkit");
    EXPECT_FALSE(e->http_status);
  }
}

}  // namespace
}  // namespace bq::sync::storage

namespace bq::sync::storage {
namespace {

TEST(CloudRemoteErrorJson, ReadingForms) {
  struct Case {
    std::string text;
    std::optional<std::string> error;
  };
  const Case cases[] = {
      {R"({"provider":"s3","kind":"not_found","operation":"get","retryable":false,)"
       R"("outcome_unknown":false,"note":1})",
       std::nullopt},
      {R"(["s3","rate_limited","get",429,"SlowDown",1700000000,"r1",true,false])", std::nullopt},
      {R"({"provider":"s3","kind":"not_found","operation":"get","outcome_unknown":false})",
       "missing field `retryable`"},
      {R"({"provider":"s3","kind":"gone","operation":"get","retryable":false,)"
       R"("outcome_unknown":false})",
       "unknown variant `gone`"},
      {R"(["s3","rate_limited","get",429])", "struct CloudRemoteError with 9 elements"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto read = json::read_text<domain::CloudRemoteError>(c.text);
    if (!c.error) {
      ASSERT_TRUE(read) << read.error().display();
      continue;
    }
    ASSERT_FALSE(read);
    EXPECT_NE(read.error().display().find(*c.error), std::string::npos) << read.error().display();
  }
  auto array = json::read_text<domain::CloudRemoteError>(cases[1].text);
  EXPECT_EQ(array->retry_after, 1700000000u);
  EXPECT_EQ(array->request_id, "r1");
  auto object = json::read_text<domain::CloudRemoteError>(cases[0].text);
  EXPECT_FALSE(object->http_status);
}

}  // namespace
}  // namespace bq::sync::storage
