/*
 * Opens a store for one writer and gives callers the records of the remote state, loading it when
 * it is first needed. The loaded state, the probed capability and the targeted records are kept in
 * shared caches with a lock for each. A load that met problems leaves a degraded state behind:
 * some reads refuse it, others accept it if this writer is not among the causes. It stays until
 * `invalidate_remote_state` clears it.
 */
#include "core/sync/engine/file_backed_store.h"

#include "core/domain/library_errors.h"
#include "core/sync/log/layout.h"
#include "core/sync/records/engine_errors.h"

namespace bq::sync::engine {

Result<FileBackedV3Store> FileBackedV3Store::open(
    std::string_view writer_id, std::string_view writer_epoch,
    std::shared_ptr<storage::FileBackedStorageProvider> provider,
    std::shared_ptr<FileBackedV3StateStore> state_store) {
  FileBackedV3Store store;
  store.writer_id_ = BQ_TRY(log::validate_writer_id(writer_id, "writer_id"));
  store.writer_epoch_ = BQ_TRY(log::validate_writer_id(writer_epoch, "writer_epoch"));
  store.provider_ = std::move(provider);
  store.capabilities_ = std::make_shared<CapabilityCache>();
  store.database_state_ = std::make_shared<DatabaseState>(empty_remote_state());
  store.targeted_records_ = std::make_shared<TargetedRecordsCache>();
  store.state_store_ = std::move(state_store);
  return store;
}

Result<EngineContext> FileBackedV3Store::build_engine_context() {
  bool etag_compare_and_swap = false;
  {
    auto guard = BQ_TRY(records::lock_v3_capabilities(*capabilities_));
    if (!guard->has_value()) {
      // The one request made under a lock: context builds that meet it wait
      // for the answer instead of probing again.
      auto probed = provider_->probe_conditional_writes();
      // A failed probe leaves the cache empty, so the next context build probes again.
      if (!probed) return fail(std::move(probed).error());
      *guard = *probed;
    }
    etag_compare_and_swap = **guard;
  }
  return make_engine_context(writer_id_, writer_epoch_, provider_, state_store_,
                             etag_compare_and_swap);
}

Status FileBackedV3Store::ensure_remote_state_loaded() {
  {
    auto guard = BQ_TRY(records::lock_v3_database_state(*database_state_));
    // Degraded is checked before loaded, so known problems are returned again without another
    // load.
    if (guard->degraded) return fail(problem_error(guard->degraded->problems));
    if (guard->loaded) return {};
  }
  return load_remote_state();
}

// Strict read: a degraded state is an error here, whichever writer caused it.
Result<std::vector<CloudFileBackedChangeRecord>> FileBackedV3Store::cached_records() {
  BQ_CHECK(ensure_remote_state_loaded());
  auto guard = BQ_TRY(records::lock_v3_database_state(*database_state_));
  return guard->records;
}

Result<std::vector<CloudFileBackedChangeRecord>> FileBackedV3Store::authoritative_records() {
  std::vector<CloudFileBackedChangeRecord> out;
  BQ_CHECK(read_authoritative_records([&](const auto& records) { out = records; }));
  return out;
}

// `read` runs under the database state lock, on records owned by the cache, so it must copy what
// it wants to keep.
Status FileBackedV3Store::read_authoritative_records(
    const std::function<void(const std::vector<CloudFileBackedChangeRecord>&)>& read) {
  // The failure is held back, not returned at once, because a degraded load also reports one and
  // may still be readable.
  Status loaded = ensure_remote_state_loaded();
  auto guard = BQ_TRY(records::lock_v3_database_state(*database_state_));
  if (!guard->degraded) {
    if (!loaded) return fail(std::move(loaded).error());
    read(guard->records);
    return {};
  }
  const DegradedLoad& degraded = *guard->degraded;
  for (const LoadProblem& problem : *degraded.problems) {
    // The whole list goes back, so that its first problem is the cause
    // whichever problem named this writer.
    if (problem.writer_id == writer_id_) return fail(problem_error(degraded.problems));
  }
  read(degraded.records);
  return {};
}

Status FileBackedV3Store::invalidate_remote_state() {
  {
    // Declared outside the lock's scope, so the old map is destroyed after the lock is released.
    std::map<std::string, BookRecords> dropped;
    {
      auto guard = BQ_TRY(records::lock_v3_targeted_records(*targeted_records_));
      dropped.swap(*guard);
    }
  }
  auto guard = BQ_TRY(records::lock_v3_database_state(*database_state_));
  // The records themselves stay in place; clearing the flag makes the next read load them anew.
  guard->loaded = false;
  guard->degraded.reset();
  return {};
}

// Reports without loading. A lock that cannot be taken also gives no error.
std::optional<Error> FileBackedV3Store::load_problem_error() {
  auto guard = records::lock_v3_database_state(*database_state_);
  if (!guard) return std::nullopt;
  if (!(*guard)->degraded) return std::nullopt;
  return problem_error((*guard)->degraded->problems);
}

std::optional<Error> FileBackedV3Store::remote_observation_report() {
  auto problems = load_problem_error();
  if (!problems) return std::nullopt;
  return domain::remote_observation_incomplete(std::move(*problems));
}

}  // namespace bq::sync::engine
