/*
 * Checks the failure tables row by row: most tests hold an array of cases with expected results
 * and run them through one loop that names the failing case. Errors come from error_of when kind
 * and status are to be chosen freely, and from remote_error_from_http_status when the kind is to
 * follow from the status. The retry tests pass fixed times, and the delay is a hash of the input,
 * so their results are the same on each run. The last test reads CloudRemoteError from JSON in its
 * object and array forms.
 */
#include "core/sync/storage/failure_classes.h"

#include <gtest/gtest.h>

#include <set>

#include "core/sync/storage/remote_errors.h"

namespace bq::sync::storage {
namespace {

using domain::CloudRemoteError;
using Kind = domain::CloudRemoteErrorKind;

// Sets four fields and leaves the others at their defaults; a case that needs retry_after or
// outcome_unknown sets it afterwards. Kind and status are not checked against each other, so a row
// can pair them as it likes.
CloudRemoteError error_of(std::string provider, Kind kind, std::string operation,
                          std::optional<uint16_t> status = std::nullopt) {
  CloudRemoteError e;
  e.provider = std::move(provider);
  e.kind = kind;
  e.operation = std::move(operation);
  e.http_status = status;
  return e;
}

// Many rows differ from a neighbour in one respect, which shows what decides: 403 gives false for
// s3 and true for webdav, and 405 gives true for cas_probe_create and false for put.
TEST(IsRequestScopedFailure, Table) {
  struct Case {
    const char* name;
    CloudRemoteError error;
    bool scoped;
  };
  // NotFound alone would be request-scoped, so a false result can only come from retry_after.
  CloudRemoteError with_retry_after = error_of("webdav", Kind::NotFound, "get", 404);
  with_retry_after.retry_after = 100;
  // The base of the time-out cases: each copy below keeps outcome_unknown set unless it says
  // otherwise, and changes only what its case is about.
  CloudRemoteError s3_put_timeout = error_of("s3", Kind::TimeoutUnknownOutcome, "put_object");
  s3_put_timeout.outcome_unknown = true;
  // The same time-out on a read, which is not in the list of writes and so counts against the
  // provider.
  CloudRemoteError s3_get_timeout = s3_put_timeout;
  s3_get_timeout.operation = "get_object";
  CloudRemoteError webdav_put_timeout = s3_put_timeout;
  webdav_put_timeout.provider = "webdav";
  webdav_put_timeout.operation = "put_file_conditional";
  CloudRemoteError drive_write_timeout = s3_put_timeout;
  drive_write_timeout.provider = "google_drive";
  drive_write_timeout.operation = "google_drive_write_temp";
  // The kind stays TimeoutUnknownOutcome and only the flag is cleared, which shows that the kind
  // alone is not enough.
  CloudRemoteError known_timeout = s3_put_timeout;
  known_timeout.outcome_unknown = false;
  // The "s3 quota" row carries the same 403 as the "s3 403" row but expects true: there the kind
  // decides before the status is looked at.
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

// Asks that both ends of the jitter range are reached, not only kept. The widest range, 60 with a
// spread of 12, has 25 possible delays from 48 to 72, and 200 different seeds are enough to hit
// the first and the last.
TEST(TransientRetryAt, BaseDelayWithJitterBounds) {
  struct Case {
    int64_t attempt;
    int64_t base;
    int64_t spread;
  };
  // Attempts -3 and 7 lie outside the table of bases and have to behave like 0 and 3.
  const Case cases[] = {{-3, 5, 1}, {0, 5, 1}, {1, 10, 2}, {2, 30, 6}, {3, 60, 12}, {7, 60, 12}};
  const int64_t now = 1'000'000;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.attempt);
    std::set<int64_t> delays;
    // The running number is all that changes the seed within one attempt.
    for (int i = 0; i < 200; ++i) {
      CloudRemoteError e =
          remote_error_from_http_status("webdav", 503, "get", {}, std::to_string(i));
      const auto at = transient_retry_at("webdav:alice", e, c.attempt, now);
      // Stops the test before the empty optional would be dereferenced below.
      ASSERT_TRUE(at);
      delays.insert(*at - now);
    }
    // The set is sorted, so its first element is the shortest delay and its last the longest.
    EXPECT_EQ(*delays.begin(), c.base - c.spread);
    EXPECT_EQ(*delays.rbegin(), c.base + c.spread);
  }
}

TEST(TransientRetryAt, SeedFixesTheDelay) {
  const CloudRemoteError e = remote_error_from_http_status("s3", 429, "get_object", {}, {});
  const int64_t now = 5000;
  // Blanks around the key are trimmed before hashing, so both spellings give the same time.
  EXPECT_EQ(transient_retry_at("s3:a", e, 1, now), transient_retry_at(" s3:a ", e, 1, now));
  // The seed keeps the attempt as passed: 7 is clamped to the base of 3 but
  // spreads differently over many keys.
  int differing = 0;
  // One key would not do: two different seeds can fall on the same of the 25 jitter values. Over
  // 50 keys at least one pair has to differ.
  for (int i = 0; i < 50; ++i) {
    const std::string key = "s3:" + std::to_string(i);
    if (transient_retry_at(key, e, 3, now) != transient_retry_at(key, e, 7, now)) ++differing;
  }
  EXPECT_GT(differing, 0);
}

// Attempt 3 alone would give at least 1048, so the 1001 can only be the provider's time.
TEST(TransientRetryAt, ProviderTimeAndNonTransientKinds) {
  CloudRemoteError limited = remote_error_from_http_status("s3", 429, "get_object", 1001, {});
  EXPECT_EQ(transient_retry_at("s3:a", limited, 3, 1000), 1001);
  CloudRemoteError auth = remote_error_from_http_status("s3", 401, "get_object", {}, {});
  EXPECT_EQ(transient_retry_at("s3:a", auth, 0, 1000), std::nullopt);
  // The same error, now with a time: the kind still gets no computed delay, but the provider's
  // time is returned.
  auth.retry_after = 5000;
  EXPECT_EQ(transient_retry_at("s3:a", auth, 0, 1000), 5000);
  CloudRemoteError late = remote_error_from_http_status("s3", 503, "get_object", {}, {});
  // Attempt 0 waits at least 4 seconds and only 2 are left below INT64_MAX, so the sum has to stop
  // at the limit instead of overflowing.
  const auto at = transient_retry_at("s3:a", late, 0, INT64_MAX - 2);
  EXPECT_EQ(at, INT64_MAX);
}

// Two separate flags per class, because neither follows from the other:
// credential_temporarily_unavailable has both, storage_full has none. The second flag is answered
// by local_state, so this table pins that list as well.
TEST(FailureClassSets, TransientAndUserAction) {
  struct Case {
    std::string error_class;
    bool transient;
    bool user_action;
  };
  // Compared exactly: a class has one spelling, and no other is taken.
  const Case cases[] = {
      {"request_limited", true, false},
      {" RateLimited ", false, false},
      {"rate_limited", false, false},
      {"sync_deferred", true, false},
      {"network_unavailable", true, false},
      {"NetworkUnavailable", false, false},
      {"networkunavailable", false, false},
      {"timeout_unknown_outcome", true, false},
      {"credential_temporarily_unavailable", true, true},
      // A full store refuses uploads only, which every later run tries again.
      {"storage_full", false, false},
      {"bucket_not_found", false, true},
      {"authentication_failed", false, true},
      {" Authentication_Failed", false, false},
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

// The one list of classes: the class of every remote error kind and every
// named failure is in it, and no other spelling is.
TEST(FailureClassSets, OneListOfClasses) {
  // Relies on the kinds being numbered from 0 without gaps and on Permanent being the last; a kind
  // added after it would not be visited.
  for (int k = 0; k <= static_cast<int>(Kind::Permanent); ++k) {
    EXPECT_TRUE(is_failure_class(host_error_code_for_kind(static_cast<Kind>(k)))) << k;
  }
  // is_named_failure_class and is_failure_class keep lists of their own, so each name is looked up
  // in both.
  for (std::string_view named : {"server_stalled", "certificate_untrusted", "server_unreachable",
                                 "unexpected_server_reply", "bucket_not_found"}) {
    EXPECT_TRUE(is_named_failure_class(named)) << named;
    EXPECT_TRUE(is_failure_class(named)) << named;
  }
  // Near misses that must stay out. "rate_limited" is how the kind is spelled in the JSON read
  // further down; its class is request_limited.
  for (std::string_view other : {"", "ratelimited", "networkunavailable", "Storage_Full",
                                 "invalid_remote_data", "rate_limited", "cloud_provider_blocked"}) {
    EXPECT_FALSE(is_failure_class(other)) << other;
  }
}

// The sentences are written out here instead of taken from the code, so a change of wording has to
// be made in both places. An empty, unknown or differently spelled class expects the general
// sentence.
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
      {"request_limited",
       "The cloud provider is limiting requests. Sync will retry automatically."},
      {"timeout_known_not_sent", unavailable},
      {"network_unavailable", unavailable},
      {"remote_data_unrecoverable", remote_data_unrecoverable_message()},
      {"storage_full", "Cloud storage is full."},
      // Other spellings are no classes.
      {" RateLimited", generic},
      {"timeoutknownnotsent", generic},
      {"STORAGE_FULL", generic},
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
  // The expected text is chosen by the same macro as in failure_classes.cpp, so both files have to
  // be compiled with the same value of it. One build exercises one of the two branches.
  constexpr std::string_view kAddress = BQ_SUPPORT_ADDRESS;
  if (kAddress.empty()) {
    EXPECT_EQ(remote_data_unrecoverable_message(),
              "Cloud sync could not repair remote data. Nothing on this device was lost, and sync "
              "tries again by itself every half hour; if this stays, contact support with the "
              "diagnostics from the settings.");
  } else {
    EXPECT_EQ(remote_data_unrecoverable_message(),
              "Cloud sync could not repair remote data. Contact " + std::string(kAddress) + ".");
  }
}

// Holds a row for each kind that host_error_code_for_kind lists. The two block columns differ for
// RateLimited, TemporarilyUnavailable and the two time-outs, where a tolerant read blocks nothing;
// NetworkUnavailable keeps its 5 seconds in both.
TEST(KindTables, ClassAndBlockPerKind) {
  struct Case {
    Kind kind;
    std::string error_class;
    std::optional<int64_t> block;
    std::optional<int64_t> tolerant_block;
  };
  // InvalidRemoteData blocks nothing by kind, although its class remote_data_unrecoverable has a
  // delay of 1800 seconds in the next test.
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

// Runs one code through three functions that treat unknown strings differently: " RateLimited "
// gets the middle delay of 60, is handed back unchanged as a class, and is recorded as a block
// under temporarily_unavailable.
TEST(ErrorCodes, DelayClassAndBlockClass) {
  struct Case {
    std::optional<std::string> code;
    int64_t delay;
    std::string error_class;
    std::string block_class;
  };
  const Case cases[] = {
      {"request_limited", 5, "request_limited", "request_limited"},
      {" RateLimited ", 60, " RateLimited ", "temporarily_unavailable"},
      {"timeout_unknown_outcome", 60, "timeout_unknown_outcome", "temporarily_unavailable"},
      {"storage_full", 1800, "storage_full", "storage_full"},
      {"remote_data_unrecoverable", 1800, "remote_data_unrecoverable", "remote_data_unrecoverable"},
      {"oauth_scope_missing", 1800, "oauth_scope_missing", "temporarily_unavailable"},
      {"credential_temporarily_unavailable", 60, "credential_temporarily_unavailable",
       "temporarily_unavailable"},
      // A failure with a name of its own blocks under that name, so the
      // runs it holds back say what happened.
      {"server_stalled", 5, "server_stalled", "server_stalled"},
      {"unexpected_server_reply", 5, "unexpected_server_reply", "unexpected_server_reply"},
      {"Storage_Full", 60, "Storage_Full", "temporarily_unavailable"},
      {"mixed_unknown", 60, "mixed_unknown", "temporarily_unavailable"},
      {"", 60, "sync_deferred", "temporarily_unavailable"},
      {std::nullopt, 60, "sync_deferred", "temporarily_unavailable"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code.value_or("<none>"));
    // Two of the functions take a plain string, so a missing code reaches them as an empty one;
    // failure_class_or_deferred gets the optional itself.
    const std::string code = c.code.value_or("");
    EXPECT_EQ(retry_delay_for_error_code(code), c.delay);
    EXPECT_EQ(failure_class_or_deferred(c.code), c.error_class);
    const auto block = provider_block_class(code);
    EXPECT_EQ(block.error_class, c.block_class);
    // The message is expected to follow the code as passed, even in rows where block_class is a
    // different class.
    EXPECT_EQ(block.message, cloud_sync_user_message(code));
  }
}

}  // namespace
}  // namespace bq::sync::storage

namespace bq::sync::storage {
namespace {

// An object may carry an unknown field such as "note" and may leave out http_status, but not
// retryable. The array form goes by position and needs all nine elements, so one with four is
// refused.
TEST(CloudRemoteErrorJson, ReadingForms) {
  struct Case {
    std::string text;
    std::optional<std::string> error;
  };
  // The first two rows are read again by index after the loop, so they have to keep their places.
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
    // Looks for a part of the message only, so the text around it may change.
    EXPECT_NE(read.error().display().find(*c.error), std::string::npos) << read.error().display();
  }
  auto array = json::read_text<domain::CloudRemoteError>(cases[1].text);
  // The loop above has already read these texts and ends the test on a failure, so the results can
  // be dereferenced here. The values show that the sixth and seventh elements land in retry_after
  // and request_id.
  EXPECT_EQ(array->retry_after, 1700000000u);
  EXPECT_EQ(array->request_id, "r1");
  auto object = json::read_text<domain::CloudRemoteError>(cases[0].text);
  EXPECT_FALSE(object->http_status);
}

}  // namespace
}  // namespace bq::sync::storage
