#include "core/sync/engine/commit_phases.h"

#include <fmt/format.h>
#include <time.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <limits>
#include <map>
#include <variant>

#include "core/sync/engine/commit_preparation.h"
#include "core/sync/engine/head_anchors.h"
#include "core/sync/engine/head_generations.h"
#include "core/sync/engine/head_read.h"
#include "core/sync/engine/immutable_uploads.h"
#include "core/sync/engine/state_store.h"
#include "core/sync/log/head_history.h"
#include "core/sync/log/layout.h"
#include "core/sync/log/projection_buckets.h"
#include "core/sync/log/writer_head.h"
#include "core/sync/records/documents.h"
#include "core/sync/records/engine_errors.h"
#include "core/sync/records/remote_listing.h"
#include "core/utils/error_codes.h"
#include "core/utils/sha256.h"
#include "core/utils/unix_clock.h"

namespace bq::sync::engine {
namespace {

using records::CloudFileBackedObjectMetadata;
using records::CloudFileBackedV3KnownHead;
using records::CloudFileBackedV3WriterHead;

// How many anchors the generation check may publish again after losing.
constexpr int kGenerationTries = 3;
// How many lost head races are retried before the commit is deferred.
constexpr uint32_t kHeadAttempts = 3;

int64_t now_secs() {
  return static_cast<int64_t>(
      std::min<uint64_t>(unix_now_secs(), std::numeric_limits<int64_t>::max()));
}

log::FrozenCommitView view_of(const CloudFileBackedV3FrozenCommit& commit) {
  return {commit.commit_id, commit.writer_id, commit.writer_epoch, commit.transactions,
          commit.updated_at};
}

// Sleeps on the monotonic clock, so that a change of the wall clock neither
// stretches nor skips the wait; a signal does not cut it short.
void sleep_monotonic(std::chrono::milliseconds delay) {
  timespec deadline{};
  clock_gettime(CLOCK_MONOTONIC, &deadline);
  const int64_t nanos = deadline.tv_nsec + (delay.count() % 1000) * 1000000;
  deadline.tv_sec += static_cast<time_t>(delay.count() / 1000 + nanos / 1000000000);
  deadline.tv_nsec = static_cast<long>(nanos % 1000000000);
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) == EINTR) {
  }
}

Error deferred_because(Error cause) {
  Error error = records::commit_conflict_deferred();
  error.cause = std::make_shared<const Error>(std::move(cause));
  return error;
}

bool precondition_failed(const Error& error) {
  const auto* cause = records::find_remote_error_cause(error);
  return cause != nullptr &&
         std::holds_alternative<domain::file_backed::PreconditionFailed>(*cause);
}

// A write the server answered 412, whether as a refused condition or as
// the status of a write that named none.
bool write_refused(const Error& error) {
  if (precondition_failed(error)) return true;
  const auto* cause = records::find_remote_error_cause(error);
  const auto* remote =
      cause != nullptr ? std::get_if<domain::file_backed::RemoteFailure>(cause) : nullptr;
  return remote != nullptr &&
         remote->error.kind == domain::CloudRemoteErrorKind::PreconditionFailed;
}

Error condition_refused(std::string message, std::optional<Error> cause = std::nullopt) {
  Error error(error_code::kConditionalWriteRefused, std::move(message));
  if (cause) error.cause = std::make_shared<const Error>(std::move(*cause));
  return error;
}

bool has_long_tail(const CloudFileBackedV3WriterHead& head) {
  return std::any_of(head.scopes.entries.begin(), head.scopes.entries.end(), [](const auto& entry) {
    return entry.second.tail.size() >= kLongTailReferences;
  });
}

class CommitDriver {
 public:
  CommitDriver(const EngineContext& context, CloudFileBackedV3FrozenCommit& commit,
               bool own_head_known)
      : context_(context), commit_(commit), own_head_known_(own_head_known) {}

  Result<FrozenCommitOutcome> run(bool resume);

 private:
  void count(uint64_t requests = 1) {
    const auto room = static_cast<uint64_t>(std::numeric_limits<int64_t>::max() - requests_);
    requests_ += static_cast<int64_t>(std::min(room, requests));
  }
  void set_phase(std::string_view phase) {
    commit_.phase = std::string(phase);
    commit_.updated_at = now_secs();
  }
  Status journal() {
    if (!context_.state_store) return {};
    return context_.state_store->save_frozen_commit(commit_);
  }
  Status defer() {
    set_phase(kPhaseConflictDeferred);
    return journal();
  }
  // Places the commit on the stored head `observed`: the head is rebuilt
  // over it and `observed` becomes the head expected to be replaced.
  Status rebase_onto(const CloudFileBackedV3KnownHead& observed) {
    commit_.updated_at = now_secs();
    CloudFileBackedV3WriterHead head = BQ_TRY(log::rebase_head(view_of(commit_), observed));
    commit_.head = std::move(head);
    commit_.previous_head_metadata = observed.metadata;
    commit_.phase = std::string(kPhaseHeadPublishing);
    return {};
  }
  // Whether the stored head `stored` already carries this commit; with
  // conditional replaces a covering head that differs is adopted.
  bool take_if_published(const CloudFileBackedV3KnownHead& stored) {
    if (!context_.etag_compare_and_swap) {
      if (stored.head.writer_epoch != commit_.writer_epoch ||
          !log::writer_head_contains_commit(stored.head, commit_.commit_id)) {
        return false;
      }
    } else {
      if (!log::writer_head_covers(stored.head, commit_.head)) return false;
      if (stored.head.content_sha256 != commit_.head.content_sha256) adopted_ = stored.head;
    }
    head_receipt_ = stored.metadata;
    return true;
  }

  Status store_transactions(bool resume);
  Status publish_head(bool resume_head);
  Status publish_generation(bool resume_generation);

  const EngineContext& context_;
  CloudFileBackedV3FrozenCommit& commit_;
  const bool own_head_known_;
  int64_t requests_ = 0;
  std::optional<CloudFileBackedV3WriterHead> adopted_;
  std::optional<CloudFileBackedObjectMetadata> head_receipt_;
  std::optional<CloudFileBackedObjectMetadata> generation_receipt_;
};

Status CommitDriver::store_transactions(bool resume) {
  for (uint64_t i = commit_.stored_transaction_count; i < commit_.transactions.size(); ++i) {
    const records::CloudFileBackedV3FrozenTransaction& frozen = commit_.transactions[i];
    const records::CloudFileBackedV3TransactionRef& reference = frozen.reference;
    const std::string bytes = records::encode_transaction(frozen.transaction);
    bool stored = false;
    if (resume && commit_.inflight_transaction_index == i) {
      count();
      auto object = BQ_TRY(context_.provider->get(reference.path));
      stored = object && object->metadata.size_bytes == reference.size_bytes &&
               sha256_hex(object->bytes) == reference.sha256;
    }
    if (!stored) {
      commit_.inflight_transaction_index = i;
      set_phase(kPhaseTransactionUploading);
      BQ_CHECK(journal());
      BQ_CHECK(records::build_cloud_path(reference.path));
      auto receipt = put_immutable_with_parents(*context_.provider, reference.path, bytes);
      count();
      if (!receipt && write_refused(receipt.error())) {
        // No other writer names a transaction of this commit: a refusal is
        // either this very upload stored before (an answer lost, a commit
        // resumed) or a server that refuses what nothing stands in the way of.
        count();
        auto object = BQ_TRY(context_.provider->get(reference.path));
        if (!object || object->metadata.size_bytes != reference.size_bytes ||
            sha256_hex(object->bytes) != reference.sha256) {
          return fail(condition_refused(
              fmt::format("the server refused to store a new transaction of the sync log ({}) "
                          "although no record is at its path",
                          reference.path),
              std::move(receipt).error()));
        }
        object->metadata.path = reference.path;
        receipt = std::move(object->metadata);
      }
      if (!receipt) return fail(std::move(receipt).error());
      if (receipt->path != reference.path || receipt->size_bytes != reference.size_bytes) {
        return fail("invalid v3 immutable transaction receipt");
      }
    }
    const uint64_t buckets = BQ_TRY(
        verify_book_projection_receipt(context_, reference.book_projection, "transaction",
                                       reference.sha256, static_cast<int64_t>(bytes.size()),
                                       frozen.transaction.created_at, frozen.transaction.records));
    count(buckets);
    commit_.stored_transaction_count = i + 1;
    commit_.inflight_transaction_index.reset();
    set_phase(kPhaseTransactionsStored);
    BQ_CHECK(journal());
  }
  return {};
}

Status CommitDriver::publish_head(bool resume_head) {
  if (resume_head) {
    count();
    auto stored = BQ_TRY(fetch_writer_head(context_, context_.writer_id));
    if (stored) take_if_published(*stored);
  }
  // Whether the vanished head was given up for a first one, once at most.
  bool recreated = false;
  // The head stored after the last refusal, and whether a later refusal
  // found another one: a race lost to another write changes the stored
  // head, a server that refuses the condition itself leaves it as it was.
  std::optional<std::string> refused_over;
  bool head_moved = false;
  for (uint32_t attempt = 0; !head_receipt_; ++attempt) {
    const std::string bytes = records::writer_head_to_json(commit_.head);
    if (static_cast<int64_t>(bytes.size()) > log::kMaxHeadBytes) {
      return fail("v3 writer head exceeds size limit");
    }
    auto published =
        publish_writer_head(context_, commit_.head, bytes, commit_.previous_head_metadata);
    if (context_.etag_compare_and_swap) count();
    if (published) {
      head_receipt_ = std::move(*published);
      break;
    }
    Error publish_error = std::move(published).error();
    // The write may have landed although its answer was lost.
    count();
    auto stored = fetch_writer_head(context_, context_.writer_id);
    if (stored && *stored && take_if_published(**stored)) break;
    if (stored && !*stored && commit_.previous_head_metadata && own_head_known_) {
      // The head the device's view of the log names is gone since that
      // view was read (the server's folder emptied, or put back to a copy
      // from before it): the history is replaced, as a load finds it, and
      // the run sends everything again. Started anew here at sequence 1,
      // the log went out over what this device had sent, which stayed
      // marked sent and reached no other device.
      return fail(Error(
          std::string(log::kRemoteHistoryReplaced),
          fmt::format("this device's head ({}) is gone from the server since the sync log was read",
                      log::head_path(context_.writer_id))));
    }
    if (stored && !*stored && commit_.previous_head_metadata && !recreated) {
      recreated = true;
      // The head this commit was placed on is gone with the log (a server
      // folder emptied), whatever the refusal said: the commit goes on as
      // this writer's first on the log as it is, its transactions stored
      // again since they went with the folder. Waiting for the vanished
      // head failed every later commit of the device for good.
      BQ_CHECK(rebase_onto(CloudFileBackedV3KnownHead{
          new_writer_head(context_.writer_id, context_.writer_epoch, commit_.created_at),
          log::head_path(context_.writer_id), std::nullopt}));
      // No head is expected to be replaced: the head is created.
      commit_.previous_head_metadata.reset();
      commit_.stored_transaction_count = 0;
      BQ_CHECK(store_transactions(false));
      continue;
    }
    if (!precondition_failed(publish_error)) return fail(std::move(publish_error));
    if (!stored) {
      head_moved = true;
    } else {
      std::string seen = *stored ? records::writer_head_to_json((*stored)->head) : std::string();
      if (refused_over && *refused_over != seen) head_moved = true;
      refused_over = std::move(seen);
    }
    if (attempt == kHeadAttempts) {
      BQ_CHECK(defer());
      Error deferred = deferred_because(std::move(publish_error));
      if (head_moved) return fail(std::move(deferred));
      // Every attempt after the first was placed on the head the server
      // held, and found it still there when refused: no race, but a server
      // (or a proxy before it) that does not honour the condition.
      return fail(condition_refused(
          fmt::format("the server refused every conditional write of this device's head ({}) "
                      "although the head it named was still stored",
                      log::head_path(context_.writer_id)),
          std::move(deferred)));
    }
    if (!stored) return fail(std::move(stored).error());
    // A first head refused while none is stored is tried again as it is.
    if (*stored) {
      BQ_CHECK(rebase_onto(**stored));
      BQ_CHECK(journal());
    }
    sleep_monotonic(log::publish_retry_jitter(commit_.commit_id, attempt));
  }

  const CloudFileBackedV3WriterHead& result = adopted_ ? *adopted_ : commit_.head;
  const std::string encoded = records::writer_head_to_json(result);
  if (!context_.etag_compare_and_swap) head_receipt_ = log::head_path(commit_.head);
  BQ_CHECK(log::check_owned_head_receipt(*head_receipt_, log::head_path(context_.writer_id),
                                         static_cast<int64_t>(encoded.size())));
  set_phase(kPhaseGenerationPublishing);
  return journal();
}

Status CommitDriver::publish_generation(bool resume_generation) {
  if (resume_generation) {
    count();
    generation_receipt_ =
        BQ_TRY(find_identical_head_anchor(context_, commit_.head, commit_.created_at));
  }
  for (int tries = kGenerationTries;; --tries) {
    if (!generation_receipt_) {
      PublishedHeadAnchor published =
          BQ_TRY(publish_head_anchor(context_, commit_.head, commit_.created_at));
      count();
      generation_receipt_ = std::move(published.receipt);
    }
    if (context_.etag_compare_and_swap) return {};

    // Without conditional replaces the anchor is the publication: it
    // counts only once every reader would pick its generation.
    count();
    const std::map<std::string, CloudFileBackedV3KnownHead> known{
        {context_.writer_id, CloudFileBackedV3KnownHead{commit_.head, log::head_path(commit_.head),
                                                        generation_receipt_}}};
    auto listed = list_head_generations(context_, known, /*merge=*/false,
                                        std::string_view(context_.writer_id), nullptr);
    CloudFileBackedV3KnownHead verified;
    if (!listed) {
      auto recovered = BQ_TRY(recover_commit_frontier(context_, commit_));
      if (!recovered) return fail(std::move(listed).error());
      verified = std::move(*recovered);
    } else {
      auto own = std::find_if(listed->begin(), listed->end(), [&](const auto& entry) {
        return entry.head.writer_id == context_.writer_id;
      });
      if (own == listed->end()) return fail(records::commit_conflict_deferred());
      verified = std::move(*own);
    }
    if (log::writer_head_contains_commit(verified.head, commit_.commit_id) &&
        (verified.generation_metadata ||
         verified.head.content_sha256 == commit_.head.content_sha256)) {
      head_receipt_ = log::head_path(commit_.head);
      return {};
    }
    if (tries == 0) {
      BQ_CHECK(defer());
      return fail(records::commit_conflict_deferred());
    }
    if (auto rebased = rebase_onto(verified); !rebased) {
      BQ_CHECK(defer());
      return fail(deferred_because(std::move(rebased).error()));
    }
    set_phase(kPhaseGenerationPublishing);
    BQ_CHECK(journal());
    generation_receipt_.reset();
  }
}

Result<FrozenCommitOutcome> CommitDriver::run(bool resume) {
  BQ_CHECK(validate_frozen_commit_for(context_, commit_));
  BQ_CHECK(store_transactions(resume));

  const bool resume_head = resume && (commit_.phase == kPhaseHeadPublishing ||
                                      commit_.phase == kPhaseGenerationPublishing);
  const bool resume_generation = resume && commit_.phase == kPhaseGenerationPublishing;
  set_phase(kPhaseHeadPublishing);
  BQ_CHECK(journal());
  BQ_CHECK(publish_head(resume_head));
  BQ_CHECK(publish_generation(resume_generation));

  set_phase(kCommitCompleted);
  if (context_.state_store) BQ_CHECK(context_.state_store->complete_frozen_commit(commit_));
  FrozenCommitOutcome outcome;
  outcome.head = {adopted_ ? *adopted_ : commit_.head, *head_receipt_, generation_receipt_};
  outcome.commit_id = commit_.commit_id;
  outcome.content_receipts.reserve(commit_.transactions.size());
  for (const auto& frozen : commit_.transactions) {
    outcome.content_receipts.push_back(frozen.reference);
  }
  outcome.remote_request_count = requests_;
  outcome.long_tail = has_long_tail(outcome.head.head);
  return outcome;
}

}  // namespace

Status validate_frozen_commit_for(const EngineContext& context,
                                  const CloudFileBackedV3FrozenCommit& commit) {
  return log::validate_frozen_commit(view_of(commit), commit.head, commit.stored_transaction_count,
                                     commit.inflight_transaction_index, context.writer_id,
                                     context.writer_epoch);
}

Result<FrozenCommitOutcome> drive_frozen_commit(const EngineContext& context,
                                                CloudFileBackedV3FrozenCommit commit, bool resume,
                                                bool own_head_known) {
  CommitDriver driver(context, commit, own_head_known);
  return driver.run(resume);
}

Result<CloudFileBackedObjectMetadata> publish_writer_head(
    const EngineContext& context, const CloudFileBackedV3WriterHead& head, std::string_view bytes,
    const std::optional<CloudFileBackedObjectMetadata>& expected) {
  if (!context.etag_compare_and_swap) return log::head_path(head);
  const std::string path = log::head_path(context.writer_id);
  BQ_CHECK(records::build_cloud_path(path));
  return with_parent_collections(*context.provider, path, [&] {
    return context.provider->update_head(path, bytes, expected);
  });
}

Result<uint64_t> verify_book_projection_receipt(
    const EngineContext& context,
    const std::optional<records::CloudFileBackedV3BookProjectionRef>& expected,
    std::string_view source_kind, std::string_view source_sha256, int64_t source_bytes,
    int64_t created_at, const std::vector<records::CloudFileBackedChangeRecord>& records) {
  auto built =
      BQ_TRY(log::write_book_projection_bucket(context.writer_id, context.writer_epoch, source_kind,
                                               source_sha256, source_bytes, created_at, records));
  if (!built && !expected) return uint64_t{0};
  if (!built || !expected || !records::book_projection_ref_eq(built->reference, *expected) ||
      built->buckets.size() != expected->buckets.size()) {
    return fail("v3 book projection reference mismatch");
  }
  uint64_t uploaded = 0;
  for (size_t i = 0; i < built->buckets.size(); ++i) {
    const log::StoredBucket& bucket = built->buckets[i];
    const records::CloudFileBackedV3BookProjectionBucketRef& reference = expected->buckets[i];
    BQ_CHECK(records::build_cloud_path(reference.path));
    auto receipt =
        BQ_TRY(put_immutable_with_parents(*context.provider, reference.path, bucket.text));
    if (receipt.path != reference.path || receipt.size_bytes != reference.size_bytes) {
      return fail("invalid v3 immutable book projection receipt");
    }
    ++uploaded;
  }
  return uploaded;
}

}  // namespace bq::sync::engine
