/*
 * Decides, after a run failed, when the next try may come and which code and sentence the user
 * sees. A failure enters as a provider error, a local preflight code or a refused conditional
 * write; its handler sets the retry time in the result and, except for failures that only warrant
 * a quick retry, may save a provider failure for the account. That saved state is shared: its
 * throttle streak lengthens later delays, and its blocked-until time bounds what
 * retry_at_from_provider_state returns. The user's code is refined last, once the state has been
 * written.
 */
#include "core/sync/local_state/settlement/provider_failure_recording.h"

#include <algorithm>
#include <array>
#include <utility>

#include "core/json/record.h"
#include "core/sync/local_state/run_bookkeeping.h"
#include "core/sync/local_state/saturating_time.h"
#include "core/sync/local_state/settlement/coverage_probes.h"
#include "core/sync/storage/failure_classes.h"
#include "core/utils/error_codes.h"
#include "core/utils/text.h"

namespace bq::sync::local_state {

namespace {

using domain::CloudRemoteError;
using domain::CloudRemoteErrorKind;

// What follows from an error's kind alone: the delay used when the error gives no transient retry
// time, the class stored when it is not retryable, and the code and sentence for the user. Without
// a class, a failure that is not retryable is not saved.
struct KindRule {
  std::optional<int64_t> fixed_delay;
  std::optional<std::string_view> class_when_not_retryable;
  std::string_view settlement_code;
  std::string_view settlement_message;
};

constexpr std::string_view kDeferredMessage = storage::kSavedForLaterMessage;
constexpr std::string_view kUnavailableMessage =
    "Cloud sync is temporarily unavailable. Try again later.";

constexpr KindRule kDeferredRule{std::nullopt, std::nullopt, "sync_deferred", kDeferredMessage};
constexpr KindRule kUnavailableRule{5, std::nullopt, "temporarily_unavailable",
                                    kUnavailableMessage};

// Indexed by the kind's position in CloudRemoteErrorKind.
constexpr std::array<KindRule, 15> kKindRules{{
    {1800, "authentication_failed", "authentication_failed",
     "Authentication failed. Re-authorize the cloud provider."},
    {1800, "permission_denied", "permission_denied",
     "Cloud sync does not have permission to access this location. Re-authorize the provider or "
     "choose another location."},
    kDeferredRule,
    kDeferredRule,
    kDeferredRule,
    {5, std::nullopt, "request_limited",
     "The cloud provider is limiting requests. Sync will retry automatically."},
    kUnavailableRule,
    kUnavailableRule,
    {std::nullopt, std::nullopt, "temporarily_unavailable", kUnavailableMessage},
    kUnavailableRule,
    {1800, "storage_full", "storage_full", "Cloud storage is full."},
    kDeferredRule,
    kDeferredRule,
    {1800, "invalid_configuration", "invalid_configuration",
     "Cloud sync needs a provider configuration update."},
    kDeferredRule,
}};

// A kind beyond the table takes the last entry, the deferred rule, instead of reading out of
// bounds. Since the lookup goes by position, a kind inserted in the middle of the enum needs its
// rule at the same place.
const KindRule& rule_of(CloudRemoteErrorKind kind) {
  const auto index = static_cast<size_t>(kind);
  return kKindRules[std::min(index, kKindRules.size() - 1)];
}

// Seconds by streak: 0 gives 5, 1 gives 10, 2 gives 30, and 3 or more stays at 60. A negative
// streak is treated as 0.
int64_t transient_backoff(int64_t throttle_streak) {
  static constexpr std::array<int64_t, 4> kBackoff{5, 10, 30, 60};
  return kBackoff[static_cast<size_t>(std::clamp<int64_t>(throttle_streak, 0, 3))];
}

template <class T>
nlohmann::json optional_json(const std::optional<T>& value) {
  return value ? nlohmann::json(*value) : nlohmann::json(nullptr);
}

// The compact failure record kept as the provider state's last failure.
std::string failure_record_json(const CloudRemoteError& error) {
  nlohmann::json record = {
      {"http_status", optional_json(error.http_status)},
      {"operation", error.operation},
      {"outcome_unknown", error.outcome_unknown},
      {"provider", error.provider},
      {"provider_code", optional_json(error.provider_code)},
      {"request_id", optional_json(error.request_id)},
      {"retry_after", optional_json(error.retry_after)},
      {"retryable", error.retryable},
  };
  return record.dump();
}

// The retry time of a provider error without the retry-soon rule.
std::optional<int64_t> error_retry_at(const CloudRemoteError& error, int64_t throttle_streak,
                                      int64_t now) {
  // A transient retry time wins over the kind's fixed delay. With neither, the result is empty and
  // the failure carries no blocked-until time.
  if (auto at = storage::transient_retry_at("cloud-provider", error, throttle_streak, now)) {
    return at;
  }
  if (auto delay = rule_of(error.kind).fixed_delay) return saturating_add(now, *delay);
  return std::nullopt;
}

std::optional<int64_t> optional_retry_after(const CloudRemoteError& error) {
  if (!error.retry_after) return std::nullopt;
  // The provider's value is unsigned, so it is capped before the cast; a huge one would otherwise
  // turn negative.
  return static_cast<int64_t>(
      std::min<uint64_t>(*error.retry_after, std::numeric_limits<int64_t>::max()));
}

Result<bool> record_from_provider_error(db::Connection& conn, std::string_view account_key,
                                        std::string_view run_id,
                                        records::CloudSyncRunResult& result, int64_t now) {
  const CloudRemoteError error = *result.provider_error;
  const KindRule& rule = rule_of(error.kind);
  const bool retry_soon = storage::is_request_scoped_failure(error);
  const ProviderRuntimeState state = BQ_TRY(get_provider_runtime_state(conn, account_key));
  std::optional<int64_t> retry_at;
  // A failure of a single request gets 30 seconds and touches neither the saved provider state nor
  // the log, so the account is not held back for it.
  if (retry_soon) {
    retry_at = saturating_add(now, 30);
  } else {
    retry_at = error_retry_at(error, state.throttle_streak, now);
    std::optional<std::string> error_class;
    if (error.retryable) {
      error_class = storage::failure_class_of(error);
    } else if (rule.class_when_not_retryable) {
      // A named failure keeps its name (a missing bucket is a
      // configuration the user mends, and says which).
      const auto named = storage::named_failure_class(error);
      error_class = named ? std::string(*named) : std::string(*rule.class_when_not_retryable);
    }
    // A wrong clock is mended on this computer, often by itself (the time
    // service catches up): the next try comes in a minute, not in the half
    // hour a setting of the account would wait.
    if (error_class == "clock_skewed") retry_at = saturating_add(now, 60);
    // No class means a failure that is not retryable and whose kind names none, such as one under
    // the deferred rule. It still sets the result's retry time and message below, but leaves the
    // provider state as it was.
    if (error_class) {
      const std::string record = failure_record_json(error);
      ProviderFailure failure;
      failure.blocked_until = retry_at;
      failure.error_class = error_class;
      failure.retry_after = optional_retry_after(error);
      failure.failure_json = record;
      failure.requires_user_action = storage::requires_user_action_error(*error_class);
      BQ_CHECK(save_provider_runtime_state(conn, account_key, failure, now));
      CloudSyncLogEntry entry;
      entry.run_id = std::string(run_id);
      entry.stage = "provider_failure";
      entry.level = "info";
      entry.message = "Cloud sync provider failure recorded.";
      entry.details_json = record;
      entry.created_at = now;
      BQ_TRY(append_cloud_sync_log(conn, std::move(entry)));
    }
  }
  // Written in both cases. The code comes from the kind's rule and not from the stored class, so
  // the two can differ until the caller refines the code.
  result.next_retry_at = retry_at;
  result.user_error_code = std::string(rule.settlement_code);
  result.user_message_en = std::string(rule.settlement_message);
  return retry_soon;
}

Status record_from_preflight_code(db::Connection& conn, std::string_view account_key,
                                  records::CloudSyncRunResult& result, int64_t now) {
  const std::string code = *result.user_error_code;
  const ProviderRuntimeState state = BQ_TRY(get_provider_runtime_state(conn, account_key));
  // Transient codes wait longer as the streak grows; the others have a delay of their own. Either
  // is only a fallback, because a retry time already in the result is kept.
  const int64_t delay = storage::is_transient_cloud_error(code)
                            ? transient_backoff(state.throttle_streak)
                            : storage::retry_delay_for_error_code(code);
  const int64_t retry_at = result.next_retry_at.value_or(saturating_add(now, delay));
  ProviderFailure failure;
  failure.blocked_until = retry_at;
  failure.error_class = code;
  failure.failure_json = nlohmann::json{{"kind", code}, {"source", "local_preflight"}}.dump();
  failure.requires_user_action = true;
  BQ_CHECK(save_provider_runtime_state(conn, account_key, failure, now));
  result.next_retry_at = retry_at;
  return {};
}

// A server that refuses conditional writes does not mend itself between
// two runs as a lost race does: each run in a row that meets it waits
// longer before the next. The streak is kept as the provider's last
// failure without holding the account back, so the other devices' changes
// still come and a Sync now tries at once; a completed run ends it.
Status record_refused_condition(db::Connection& conn, std::string_view account_key,
                                records::CloudSyncRunResult& result, int64_t now) {
  static constexpr std::array<int64_t, 5> kBackoff{120, 300, 900, 1800, 3600};
  // No blocked-until time is set, which is what keeps this failure from holding the account back.
  ProviderFailure failure;
  failure.error_class = std::string(error_code::kConditionalWriteRefused);
  failure.failure_json = nlohmann::json{{"kind", error_code::kConditionalWriteRefused}}.dump();
  BQ_CHECK(save_provider_runtime_state(conn, account_key, failure, now));
  // Read after the save, so that the streak includes this failure. Streak 1 waits 120 seconds, 3
  // waits 900, and 5 or more waits 3600; the clamp also maps 0 to the first step.
  const ProviderRuntimeState state = BQ_TRY(get_provider_runtime_state(conn, account_key));
  const auto step =
      static_cast<size_t>(std::clamp<int64_t>(state.throttle_streak - 1, 0, kBackoff.size() - 1));
  result.next_retry_at = saturating_add(now, kBackoff[step]);
  return {};
}

}  // namespace

// Returns true only for a request-scoped provider error, for which a quick retry is enough. A
// provider error takes precedence over a code in the result, so at most one of the three handlers
// runs.
Result<bool> record_settlement_provider_failure(db::Connection& conn, std::string_view account_key,
                                                std::string_view run_id,
                                                records::CloudSyncRunResult& result,
                                                RunFailureCause failure, int64_t now) {
  bool retry_soon = false;
  if (result.provider_error) {
    retry_soon = BQ_TRY(record_from_provider_error(conn, account_key, run_id, result, now));
  } else if (result.user_error_code && is_local_preflight_code(*result.user_error_code)) {
    BQ_CHECK(record_from_preflight_code(conn, account_key, result, now));
  } else if (result.user_error_code == error_code::kConditionalWriteRefused) {
    BQ_CHECK(record_refused_condition(conn, account_key, result, now));
  }
  if (failure.provider_blocked) {
    // Read again here, because the handlers above may just have saved a new failure class. The
    // stored class then replaces the code and message they set.
    const ProviderRuntimeState state = BQ_TRY(get_provider_runtime_state(conn, account_key));
    if (state.last_error_class) {
      storage::ClassifiedFailure block = storage::provider_block_class(*state.last_error_class);
      result.user_error_code = std::move(block.error_class);
      result.user_message_en = std::move(block.message);
    }
  }
  // "Temporarily unavailable" and "the settings need updating" say neither
  // what happened nor what to do; a failure the user can act on (a stall,
  // a certificate, no answer, an answer that is no storage server's, a
  // bucket that is gone) is named with its own class and sentence.
  if (result.provider_error && (result.user_error_code == "temporarily_unavailable" ||
                                result.user_error_code == "invalid_configuration")) {
    // Has to come last: both the kind's rule and the provider block may have put one of the two
    // general codes in place.
    if (const auto refined = storage::named_failure_class(*result.provider_error)) {
      result.user_error_code = std::string(*refined);
      result.user_message_en = storage::cloud_sync_user_message(*refined);
    }
  }
  return retry_soon;
}

Result<int64_t> retry_at_from_provider_state(db::Connection& conn, std::string_view account_key,
                                             const std::optional<std::string>& user_error_code,
                                             std::optional<int64_t> retry_at, int64_t now) {
  const ProviderRuntimeState state = BQ_TRY(get_provider_runtime_state(conn, account_key));
  // While a block is running it is a lower bound: at 1000 with a block until 1500, a wanted 1200
  // gives 1500 and 2000 gives 2000. The later time is stored too, so the saved state agrees with
  // what the caller gets.
  if (state.blocked_until && *state.blocked_until > now) {
    const int64_t until =
        retry_at ? std::max(*retry_at, *state.blocked_until) : *state.blocked_until;
    BQ_CHECK(record_provider_runtime_error(conn, account_key, until,
                                           state.last_error_class.value_or("sync_deferred"),
                                           state.last_retry_after, now));
    return until;
  }
  const std::string error_class = storage::failure_class_or_deferred(user_error_code);
  int64_t delay = 0;
  if (error_class == "sync_deferred") {
    // The delay is looked up by the code as it was given, since the class has already been reduced
    // to the deferred one.
    delay = storage::retry_delay_for_error_code(user_error_code.value_or(std::string()));
  } else if (storage::is_transient_cloud_error(error_class)) {
    delay = transient_backoff(state.throttle_streak);
  } else {
    delay = storage::retry_delay_for_error_code(error_class);
  }
  // At least one second ahead even when the delay is 0. A wanted time can only postpone: at 1000
  // with a delay of 5, 1003 gives 1005 and 1100 gives 1100.
  int64_t at = std::max(saturating_add(now, 1), saturating_add(now, delay));
  if (retry_at && *retry_at > at) at = *retry_at;
  BQ_CHECK(record_provider_runtime_error(conn, account_key, at, error_class, std::nullopt, now));
  return at;
}

// Unlike the stored failure record, this form includes the error's kind. The kind is written by
// the project's JSON writer and parsed back, so it nests as a JSON value and not as a string
// holding quoted text.
nlohmann::json provider_error_to_json(const std::optional<domain::CloudRemoteError>& error) {
  if (!error) return nullptr;
  return {
      {"http_status", optional_json(error->http_status)},
      {"kind", nlohmann::json::parse(json::write(error->kind))},
      {"operation", error->operation},
      {"outcome_unknown", error->outcome_unknown},
      {"provider", error->provider},
      {"provider_code", optional_json(error->provider_code)},
      {"request_id", optional_json(error->request_id)},
      {"retry_after", optional_json(error->retry_after)},
      {"retryable", error->retryable},
  };
}

}  // namespace bq::sync::local_state
