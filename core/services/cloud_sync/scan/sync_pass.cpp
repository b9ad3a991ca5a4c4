#include "core/services/cloud_sync/scan/sync_pass.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "core/services/cloud_sync/intents/local_preflight.h"
#include "core/sync/local_state/run_completion.h"
#include "core/sync/records/engine_errors.h"
#include "core/sync/storage/failure_classes.h"
#include "core/sync/storage/request_governor.h"
#include "core/utils/error_codes.h"
#include "core/utils/error_record.h"
#include "core/utils/log.h"
#include "core/utils/text.h"

namespace bq::cloud_sync {

namespace {

using sync::records::CloudRemoteErrorKind;
using sync::records::CloudSyncRecoveryFailureKind;
using sync::storage::kRemoteWriteRefusedMessage;

std::pair<std::string_view, std::string_view> provider_error_message(CloudRemoteErrorKind kind) {
  switch (kind) {
    case CloudRemoteErrorKind::Authentication:
      return {"authentication_failed", "Authentication failed. Re-authorize the cloud provider."};
    case CloudRemoteErrorKind::PermissionDenied:
      return {"permission_denied",
              "Cloud sync does not have permission to access this location. Re-authorize the "
              "provider or choose another location."};
    case CloudRemoteErrorKind::RateLimited:
      return {"request_limited",
              "The cloud provider is limiting requests. Sync will retry automatically."};
    case CloudRemoteErrorKind::TemporarilyUnavailable:
    case CloudRemoteErrorKind::NetworkUnavailable:
    case CloudRemoteErrorKind::TimeoutKnownNotSent:
    case CloudRemoteErrorKind::TimeoutUnknownOutcome:
      return {"temporarily_unavailable", "Cloud sync is temporarily unavailable. Try again later."};
    case CloudRemoteErrorKind::StorageQuotaExceeded:
      return {"storage_full", "Cloud storage is full."};
    case CloudRemoteErrorKind::InvalidConfiguration:
      return {"invalid_configuration", "Cloud sync needs a provider configuration update."};
    case CloudRemoteErrorKind::PreconditionFailed:
      // A conditional write refused on every attempt, though each read the
      // server's current version first.
      return {error_code::kRemoteWriteRefused, kRemoteWriteRefusedMessage};
    default:
      return {"sync_deferred", sync::storage::kSavedForLaterMessage};
  }
}

std::string trimmed(std::string_view text) { return std::string(trim_unicode_whitespace(text)); }

bool has_error_code(const Error& error, std::string_view code) {
  for (const Error* e = &error; e != nullptr; e = e->cause.get()) {
    if (e->code == code) return true;
  }
  return false;
}

// The class a failed book download named, when the run failed for one:
// this computer's full disk before any other (freeing space is what the
// user can do, and what the next run needs), else what the first failed
// download met.
std::optional<std::string_view> download_failure_code(const Error& error) {
  static constexpr std::array<std::string_view, 6> kCodes = {
      error_code::kLocalDiskFull,         error_code::kRemoteBookUnavailable,
      error_code::kRemoteBookRefused,     error_code::kRemoteBookRecordUnreadable,
      error_code::kRemoteBookPathInvalid, "server_unreachable"};
  for (std::string_view code : kCodes) {
    if (has_error_code(error, code)) return code;
  }
  return std::nullopt;
}

std::string_view record_kind_words(domain::CloudFileBackedV3ObjectKind kind) {
  switch (kind) {
    case domain::CloudFileBackedV3ObjectKind::Head:
      return "device record";
    case domain::CloudFileBackedV3ObjectKind::Transaction:
      return "transaction";
    case domain::CloudFileBackedV3ObjectKind::Checkpoint:
      return "checkpoint";
    case domain::CloudFileBackedV3ObjectKind::BookProjectionBucket:
      return "book list";
  }
  return "record";
}

// A record of the sync data on the server that could not be used, in
// words: what kind of record and what is wrong with it, not the path the
// storage keeps it under, which tells the user nothing and goes to the log.
std::string reference_failure_words(const domain::CloudFileBackedV3ReferenceError& failure) {
  namespace re = domain::reference_error;
  if (const auto* invalid = std::get_if<re::InvalidRemoteObject>(&failure)) {
    return fmt::format("a {} of the sync data on the server is damaged",
                       record_kind_words(invalid->integrity.object_kind));
  }
  if (std::holds_alternative<re::ReferencedObjectMissing>(failure)) {
    return "a record of the sync data on the server is missing";
  }
  if (std::holds_alternative<re::ReferencedObjectTemporarilyUnavailable>(failure)) {
    return "a record of the sync data on the server could not be read for now";
  }
  return "the sync data on the server cannot be repaired";
}

// What failed, in words, for a failure that has no message of its own: the
// request and the server's answer when the provider gave one, a record of
// the server's sync data in words, else the error's text with its causes,
// bounded so that a long chain cannot flood the page.
std::string failure_detail(const Error& error,
                           const std::optional<sync::records::CloudRemoteError>& remote) {
  constexpr size_t kMaxDetail = 400;
  std::string detail;
  if (const auto* reference = sync::records::find_typed_error_cause(error); reference && !remote) {
    log::warn("cloud sync: {}", error.chain());
    detail = reference_failure_words(*reference);
  } else if (remote) {
    detail =
        fmt::format("the {} request {} ", remote->provider.empty() ? "cloud" : remote->provider,
                    remote->operation.empty() ? "(unnamed)" : remote->operation);
    if (remote->http_status) {
      detail += fmt::format("was answered HTTP {}", *remote->http_status);
      if (remote->provider_code && !remote->provider_code->empty()) {
        detail += fmt::format(" ({})", *remote->provider_code);
      }
    } else {
      detail += fmt::format("failed without an answer ({})",
                            remote->provider_code.value_or("no response"));
    }
  } else {
    detail = trimmed(error.chain());
  }
  if (detail.size() > kMaxDetail) {
    size_t cut = kMaxDetail;
    // Not inside a UTF-8 sequence.
    while (cut > 0 && (static_cast<unsigned char>(detail[cut]) & 0xC0) == 0x80) --cut;
    detail = detail.substr(0, cut) + "…";
  }
  return detail;
}

// Two failures are the same when all four members are; the integrity
// record compares through its written form.
bool same_recovery_failure(const sync::records::CloudSyncRecoveryFailure& a,
                           const sync::records::CloudSyncRecoveryFailure& b) {
  if (a.kind != b.kind || a.target_reference != b.target_reference ||
      a.full_inventory != b.full_inventory || a.integrity.has_value() != b.integrity.has_value()) {
    return false;
  }
  if (!a.integrity) return true;
  std::string left;
  std::string right;
  sync::records::recovery_failure_to_json(left, a);
  sync::records::recovery_failure_to_json(right, b);
  return left == right;
}

}  // namespace

void merge_remote_observation_report(const std::optional<Error>& report,
                                     CloudSyncRunResult& result) {
  if (!report || report->message != kRemoteObservationIncomplete) return;
  const sync::engine::LoadProblemList problems = sync::engine::load_problems_of(*report);
  if (!problems) return;
  result.global_remote_check_completed = false;
  for (const sync::engine::LoadProblem& problem : *problems) {
    sync::records::CloudSyncRecoveryFailure failure =
        sync::records::recovery_failure_of(problem.error);
    if (!result.recovery_failure) {
      result.recovery_failure = std::move(failure);
      continue;
    }
    const auto matches = [&](const auto& known) { return same_recovery_failure(known, failure); };
    if (matches(*result.recovery_failure) ||
        std::any_of(result.additional_recovery_failures.begin(),
                    result.additional_recovery_failures.end(), matches)) {
      continue;
    }
    result.additional_recovery_failures.push_back(std::move(failure));
  }
}

PassFailureReport describe_pass_failure(const Error& error) {
  PassFailureReport report;
  if (const auto* reference = sync::records::find_typed_error_cause(error)) {
    report.recovery_failure = sync::records::recovery_failure_of(*reference);
  }
  if (const auto* storage = sync::records::find_remote_error_cause(error)) {
    if (const auto* remote = std::get_if<domain::file_backed::RemoteFailure>(storage)) {
      report.provider_error = remote->error;
    }
  }
  const auto* preflight = find_error_record<services::cloud_sync::LocalPreflightFailure>(error);

  if (report.recovery_failure &&
      report.recovery_failure->kind == CloudSyncRecoveryFailureKind::RepairUnrecoverable) {
    report.user_error_code = "remote_data_unrecoverable";
    report.user_message_en = sync::storage::remote_data_unrecoverable_message();
  } else if (has_error_code(error, error_code::kConditionalWriteRefused)) {
    // Said before the provider's answer: a 412 taken alone reads as a race
    // another device won, which this is not.
    report.provider_error.reset();
    report.user_error_code = error_code::kConditionalWriteRefused;
    report.user_message_en =
        sync::storage::cloud_sync_user_message(error_code::kConditionalWriteRefused);
  } else if (report.provider_error) {
    const auto [code, message] = provider_error_message(report.provider_error->kind);
    report.user_error_code = std::string(code);
    report.user_message_en = std::string(message);
  } else if (preflight) {
    report.user_error_code = preflight->error_class;
    report.user_message_en = sync::storage::cloud_sync_user_message(preflight->error_class);
  } else if (const auto download = download_failure_code(error)) {
    // Said before a damaged reference: what failed the book is what the
    // user can act on.
    report.user_error_code = std::string(*download);
    report.user_message_en = sync::storage::with_failure_detail(
        sync::storage::cloud_sync_user_message(*download), failure_detail(error, std::nullopt));
  } else if (!report.recovery_failure) {
    report.user_error_code = "sync_deferred";
    report.user_message_en = sync::storage::kSavedForLaterMessage;
  } else if (report.recovery_failure->full_inventory &&
             report.recovery_failure->kind == CloudSyncRecoveryFailureKind::InvalidRemoteData) {
    report.user_error_code = "sync_deferred";
    report.user_message_en =
        "This device's sync data on the server is damaged. The next sync rebuilds it from the "
        "copies the server holds; nothing needs to be done.";
  } else {
    report.user_error_code = "sync_deferred";
    report.user_message_en = sync::storage::cloud_sync_user_message("sync_deferred");
  }
  // A deferral promises a later sync; it also says what stood in the way,
  // so that a failure that repeats on every run can be seen and acted on.
  if (report.user_error_code == "sync_deferred") {
    report.user_message_en = sync::storage::with_failure_detail(
        report.user_message_en, failure_detail(error, report.provider_error));
  }
  return report;
}

Result<CloudSyncRunResult> run_cloud_sync_pass(CloudSyncPassInputs& in) {
  CloudSyncHost& host = in.host;
  // 1. A disabled sync answers at once, before the account is looked at.
  const auto overview = BQ_TRY(host.local_overview_counts());
  if (!overview.enabled) return new_cloud_run_report();

  const std::string account_key = trimmed(in.account_key);
  if (account_key.empty()) return fail(std::string(kAccountKeyRequired));
  std::string run_id = in.requested_run_id ? trimmed(*in.requested_run_id) : std::string();
  if (run_id.empty()) run_id = host.new_uuid();

  const auto lease = BQ_TRY(host.acquire_run_lease(account_key, run_id, host.now_unix_seconds()));
  if (lease.held()) {
    // Another run of this account is working: hand back this run's
    // intents and answer with the holder's result when it has one.
    BQ_TRY(host.release_running_intents(run_id, host.now_unix_seconds()));
    auto stored = BQ_TRY(host.load_run_result(account_key, lease.run_id));
    if (!stored) {
      CloudSyncRunResult joined = new_cloud_run_report();
      joined.completion = "joined";
      joined.joined_run_id = lease.run_id;
      return joined;
    }
    auto decoded = sync::records::decode_cloud_sync_run_result(*stored);
    if (!decoded) {
      return fail(fmt::format("{}{}", kDecodeStoredResult, decoded.error().display()));
    }
    domain::normalize_change_batch(decoded->content_changes);
    return std::move(*decoded);
  }
  const int64_t generation = lease.generation;
  // A later generation means the lease was taken over from a run that died
  // holding it: the book files it was still sending are claimed by no one
  // and would wait out their stale time, so the work goes on now.
  if (generation > 1) {
    if (auto released = host.release_abandoned_book_file_uploads(host.now_unix_seconds());
        !released) {
      (void)host.release_run_lease(account_key, run_id, generation);
      return fail(std::move(released).error());
    }
  }

  auto heartbeat = host.start_run_lease_heartbeat(account_key, run_id, generation);
  if (!heartbeat) {
    (void)host.release_run_lease(account_key, run_id, generation);
    return fail(std::move(heartbeat).error());
  }

  const std::vector<std::string> claimed = in.claim.intent_ids;
  Result<CloudSyncRunResult> outcome = [&]() -> Result<CloudSyncRunResult> {
    ScanRunInputs scan{
        host,
        in.engine,
        in.object_store,
        in.provider_account_id,
        in.claim,
        account_key,
        in.target_book,
        CloudSyncRunContext{host, account_key, run_id, generation, &heartbeat->lease()}};
    return run_cloud_sync_scan(scan);
  }();
  if (outcome && !heartbeat->is_alive()) {
    outcome = fail(std::string(sync::local_state::kRunLeaseLost));
  }
  // Stop the heartbeat thread, then check once more that the lease is ours.
  {
    auto stopped = std::move(*heartbeat);
    stopped.stop();
  }
  if (auto held =
          host.heartbeat_run_lease(account_key, run_id, host.now_unix_seconds(), generation);
      !held) {
    outcome = fail(std::move(held).error());
  } else if (!*held) {
    outcome = fail(std::string(sync::local_state::kRunLeaseLost));
  }

  CloudSyncRunResult result;
  sync::local_state::RunFailureCause failure;
  if (outcome) {
    result = std::move(*outcome);
  } else {
    const Error& error = outcome.error();
    PassFailureReport report = describe_pass_failure(error);
    // The refusal of a blocked provider may sit anywhere among the causes.
    failure.provider_blocked = find_error_record<sync::storage::ProviderBlocked>(error) != nullptr;
    const CloudSyncRunResult* carried = sync::records::carried_run_result(error);
    result = carried ? *carried : new_cloud_run_report();
    result.completion = "partial";
    result.user_error_code = std::move(report.user_error_code);
    result.user_message_en = std::move(report.user_message_en);
    result.upload.failed = std::max<int64_t>(result.upload.failed, 1);
    result.recovery_failure = std::move(report.recovery_failure);
    result.provider_error = std::move(report.provider_error);
  }
  // Whatever the outcome, every reference the run could not observe is
  // reported, not only the one that ended it.
  merge_remote_observation_report(in.engine.remote_observation_report(), result);
  result.coverage_candidate_intent_ids = claimed;
  result.covered_intent_ids.clear();
  domain::normalize_change_batch(result.content_changes);
  result.upload.run_id = run_id;

  Result<CloudSyncRunResult> settled = [&]() -> Result<CloudSyncRunResult> {
    const std::string json = sync::records::encode_cloud_sync_run_result(result);
    const std::string settled_json = BQ_TRY(host.record_cloud_sync_run_result(
        account_key, run_id, json, failure, host.now_unix_seconds(), true, true));
    auto decoded = BQ_TRY(sync::records::decode_cloud_sync_run_result(settled_json));
    BQ_CHECK(host.store_run_result(account_key, run_id, settled_json, host.now_unix_seconds()));
    return decoded;
  }();
  sync::local_state::signal_run_completion(run_id);

  auto released = host.release_run_lease(account_key, run_id, generation);
  if (!settled) return settled;
  if (!released) return fail(std::move(released).error());
  return settled;
}

}  // namespace bq::cloud_sync
