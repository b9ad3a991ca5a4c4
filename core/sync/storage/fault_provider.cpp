/*
 * Puts every storage operation through one gate, `run`, which counts the call, takes at most one
 * matching fault from the script and then fails, delays, cuts or simply forwards the call to the
 * wrapped provider. The public methods only name their operation and supply the call to forward.
 * The mutex guards the script and the counters and is held just while a fault is chosen, never
 * during a hook, a sleep or a forwarded call. A fault is removed as it strikes, so each one acts
 * once.
 */
#include "core/sync/storage/fault_provider.h"

#include <thread>

#include "core/sync/storage/remote_errors.h"
#include "core/utils/overloaded.h"

namespace bq::sync::storage {
namespace {

// A bare remote error is first wrapped as a RemoteFailure, so callers find the same kind of store
// error record as they would for a store error. A plain Error passes through unchanged, with no
// store record added.
Error fault_error(const StorageFault& fault) {
  return std::visit(
      Overloaded{[](const domain::FileBackedStoreError& e) { return domain::to_error(e); },
                 [](const domain::CloudRemoteError& e) {
                   return domain::to_error(domain::file_backed::RemoteFailure{e});
                 },
                 [](const Error& e) { return e; }},
      fault.error);
}

}  // namespace

FaultInjectingProvider::FaultInjectingProvider(std::shared_ptr<FileBackedStorageProvider> inner,
                                               std::vector<StorageFault> script,
                                               std::string provider)
    : inner_(std::move(inner)), provider_(std::move(provider)), script_(std::move(script)) {}

// Calls are counted from construction, not from when a fault is added. After two "get" calls, a
// new "get" fault with nth = 3 strikes the next one, while nth = 1 can no longer match.
void FaultInjectingProvider::add_fault(StorageFault fault) {
  std::lock_guard lock(mutex_);
  script_.push_back(std::move(fault));
}

// Failed and cut calls count too, since the counters advance before the fault is applied. A name
// that was never called gives 0 and adds no map entry. Calls made directly on the wrapped provider
// are not seen here.
int FaultInjectingProvider::calls(const std::optional<std::string>& operation) const {
  std::lock_guard lock(mutex_);
  if (!operation) return total_calls_;
  const auto it = calls_.find(*operation);
  return it == calls_.end() ? 0 : it->second;
}

std::optional<StorageFault> FaultInjectingProvider::next_fault(std::string_view operation) {
  std::lock_guard lock(mutex_);
  // Both counters advance before the search, so the first call compares as 1. After stat,
  // put_conditional, put_conditional, the last call has op_count 2 and total 3.
  const int op_count = ++calls_[std::string(operation)];
  const int total = ++total_calls_;
  for (auto it = script_.begin(); it != script_.end(); ++it) {
    // If several faults match one call, the first in the script wins. The others stay in the
    // script but cannot match later, because the counts only grow.
    const bool strikes =
        it->operation ? (*it->operation == operation && it->nth == op_count) : it->nth == total;
    if (!strikes) continue;
    // The fault is moved out before its element is erased, and the loop is left at once because
    // erase invalidates the iterator.
    StorageFault fault = std::move(*it);
    script_.erase(it);
    return fault;
  }
  return std::nullopt;
}

// The return type is that of the forwarded method, so one body serves both Status and Result
// operations. The lock taken in `next_fault` is already released here, so a `before` hook may call
// this same provider without deadlock; such calls are counted as well.
template <class Call>
auto FaultInjectingProvider::run(std::string_view operation, Call&& call) -> decltype(call()) {
  const std::optional<StorageFault> fault = next_fault(operation);
  if (!fault) return call();
  // The hook runs for all three actions, ahead of any forwarded call. A hook that writes the same
  // object can therefore make a delayed conditional write lose its precondition.
  if (fault->before) fault->before();
  switch (fault->action) {
    case FaultAction::Fail:
      return fail(fault_error(*fault));
    case FaultAction::Delay:
      std::this_thread::sleep_for(fault->delay);
      return call();
    case FaultAction::Cut: {
      // The call's own result is dropped, so the caller gets the same transport error whether the
      // wrapped provider succeeded or refused.
      auto ignored = call();
      (void)ignored;
      return fail(domain::to_error(
          provider_transport_error(provider_, operation, false, true, std::nullopt)));
    }
  }
  // Reached only if `action` holds none of the listed values; the call then goes through, though
  // the fault is already used up.
  return call();
}

// The string given to `run` here and below is the name that scripts and `calls` must match
// exactly. The lambdas capture arguments by reference, which holds because `run` finishes with
// them before it returns.
Result<bool> FaultInjectingProvider::probe_conditional_writes() {
  return run("probe_conditional_writes", [&] { return inner_->probe_conditional_writes(); });
}
Result<std::optional<StoredObject>> FaultInjectingProvider::get(const std::string& path) {
  return run("get", [&] { return inner_->get(path); });
}
// When cut, the download has already run, so the local file may have been written although the
// caller sees an error.
Result<std::optional<DownloadedObject>> FaultInjectingProvider::get_to_file(
    const std::string& path, const std::filesystem::path& local, int64_t announced_size) {
  return run("get_to_file", [&] { return inner_->get_to_file(path, local, announced_size); });
}
Result<ConditionalGet> FaultInjectingProvider::get_if_changed(
    const std::string& path, const CloudFileBackedObjectMetadata& known) {
  return run("get_if_changed", [&] { return inner_->get_if_changed(path, known); });
}
Result<ConditionalGet> FaultInjectingProvider::get_to_file_if_changed(
    const std::string& path, const CloudFileBackedObjectMetadata& known,
    const std::filesystem::path& local) {
  return run("get_to_file_if_changed",
             [&] { return inner_->get_to_file_if_changed(path, known, local); });
}
Status FaultInjectingProvider::put_temp(const std::string& temp_path, std::string_view bytes) {
  return run("put_temp", [&] { return inner_->put_temp(temp_path, bytes); });
}
Status FaultInjectingProvider::put_temp_file(const std::string& temp_path,
                                             const std::filesystem::path& local,
                                             int64_t expected_size,
                                             std::string_view expected_sha256) {
  return run("put_temp_file", [&] {
    return inner_->put_temp_file(temp_path, local, expected_size, expected_sha256);
  });
}
// After a cut the move may already have happened, so a retry can find the temporary object gone.
Result<CloudFileBackedObjectMetadata> FaultInjectingProvider::promote_temp(
    const std::string& temp_path, const std::string& path) {
  return run("promote_temp", [&] { return inner_->promote_temp(temp_path, path); });
}
Result<CloudFileBackedObjectMetadata> FaultInjectingProvider::put_conditional(
    const std::string& path, std::string_view bytes,
    const std::optional<std::string>& expected_etag) {
  return run("put_conditional",
             [&] { return inner_->put_conditional(path, bytes, expected_etag); });
}
Result<CloudFileBackedObjectMetadata> FaultInjectingProvider::put_immutable(
    const std::string& path, std::string_view bytes) {
  return run("put_immutable", [&] { return inner_->put_immutable(path, bytes); });
}
Result<CloudFileBackedObjectMetadata> FaultInjectingProvider::put_content_addressed(
    const std::string& path, std::string_view bytes, std::string_view expected_sha256) {
  return run("put_content_addressed",
             [&] { return inner_->put_content_addressed(path, bytes, expected_sha256); });
}
Result<CloudFileBackedObjectMetadata> FaultInjectingProvider::put_file(
    const std::string& path, const std::filesystem::path& local, int64_t expected_size,
    std::string_view expected_sha256) {
  return run("put_file",
             [&] { return inner_->put_file(path, local, expected_size, expected_sha256); });
}
Result<CloudFileBackedObjectMetadata> FaultInjectingProvider::update_head(
    const std::string& path, std::string_view bytes,
    const std::optional<CloudFileBackedObjectMetadata>& expected) {
  return run("update_head", [&] { return inner_->update_head(path, bytes, expected); });
}
Result<CloudFileBackedObjectMetadata> FaultInjectingProvider::put_file_conditional(
    const std::string& path, const std::filesystem::path& local, int64_t expected_size,
    std::string_view expected_sha256, const std::optional<std::string>& expected_etag) {
  return run("put_file_conditional", [&] {
    return inner_->put_file_conditional(path, local, expected_size, expected_sha256, expected_etag);
  });
}
// The slot name is "delete", not the method's name, so a fault set for "delete_object" would not
// strike.
Status FaultInjectingProvider::delete_object(const std::string& path) {
  return run("delete", [&] { return inner_->delete_object(path); });
}
Result<ConditionalDeleteOutcome> FaultInjectingProvider::delete_conditional(
    const std::string& path, const CloudFileBackedObjectMetadata& expected) {
  return run("delete_conditional", [&] { return inner_->delete_conditional(path, expected); });
}
Status FaultInjectingProvider::ensure_collection(const std::string& path) {
  return run("ensure_collection", [&] { return inner_->ensure_collection(path); });
}
Result<std::vector<CloudFileBackedObjectMetadata>> FaultInjectingProvider::list_all(
    const std::string& prefix) {
  return run("list_all", [&] { return inner_->list_all(prefix); });
}
// Each page is a call of its own: nth = 2 on "list_page" strikes the second page requested.
Result<ListingPage> FaultInjectingProvider::list_page(const std::string& prefix,
                                                      const std::optional<std::string>& cursor) {
  return run("list_page", [&] { return inner_->list_page(prefix, cursor); });
}
Result<std::optional<std::string>> FaultInjectingProvider::provider_object_id(
    const std::string& path) {
  return run("provider_object_id", [&] { return inner_->provider_object_id(path); });
}
// Counts once as "list_children", even if the wrapped provider uses its own `list_all` to answer,
// because that inner call does not pass through this wrapper.
Result<std::vector<CloudFileBackedObjectMetadata>> FaultInjectingProvider::list_children(
    const std::string& prefix) {
  return run("list_children", [&] { return inner_->list_children(prefix); });
}
Result<std::optional<CloudFileBackedObjectMetadata>> FaultInjectingProvider::stat(
    const std::string& path) {
  return run("stat", [&] { return inner_->stat(path); });
}

}  // namespace bq::sync::storage
