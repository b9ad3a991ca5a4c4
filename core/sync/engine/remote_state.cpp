/*
 * Packs the problems of a load into one error, finds them again in an error chain, and hashes what
 * the heads say about a scope. The map and vector forms of scope_fingerprint only gather pointers
 * and hand them to the span form, so equal heads give equal text whichever container held them.
 */
#include "core/sync/engine/remote_state.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "core/sync/log/layout.h"
#include "core/utils/error_record.h"
#include "core/utils/sha256.h"

namespace bq::sync::engine {

bool problem_concerns_scope(const LoadProblem& problem, CloudSyncScope scope) {
  if (!problem.scopes) return true;
  // An empty list is not the same as no list: it concerns no scope at all.
  return std::find(problem.scopes->begin(), problem.scopes->end(), scope) != problem.scopes->end();
}

FileBackedV3RemoteState empty_remote_state() { return FileBackedV3RemoteState{}; }

Error problem_error(const LoadProblemList& problems) {
  Error error;
  if (problems && !problems->empty()) {
    error.cause = std::make_shared<const Error>(domain::to_error(problems->front().error));
  }
  return with_error_record(std::move(error), LoadProblemsRecord{problems});
}

LoadProblemList load_problems_of(const Error& error) {
  const auto* record = find_error_record<LoadProblemsRecord>(error);
  // The result shares the list with the error, so it stays valid after the error is gone.
  return record ? record->problems : nullptr;
}

std::string scope_fingerprint(CloudSyncScope scope,
                              std::span<const CloudFileBackedV3KnownHead* const> heads) {
  std::vector<const CloudFileBackedV3KnownHead*> members;
  for (const auto* known : heads) {
    if (known->head.scopes.entries.contains(scope)) members.push_back(known);
  }
  // The sort is stable so that, of two heads with one writer id, the one given first is still
  // first below.
  std::stable_sort(members.begin(), members.end(), [](const auto* a, const auto* b) {
    return a->head.writer_id < b->head.writer_id;
  });
  // nlohmann's object is ordered by std::string's byte comparison, which is
  // the order the text needs; a writer id seen twice keeps its first head.
  nlohmann::json writers = nlohmann::json::object();
  for (const auto* known : members) {
    if (writers.contains(known->head.writer_id)) continue;
    const auto& entry = known->head.scopes.entries.at(scope);
    nlohmann::json tail = nlohmann::json::array();
    // The tail keeps its order, so the same hashes in another order give another fingerprint.
    for (const auto& ref : entry.tail) tail.push_back(ref.sha256);
    nlohmann::json checkpoint =
        entry.checkpoint ? nlohmann::json(entry.checkpoint->sha256) : nlohmann::json(nullptr);
    // A head with checkpoint c and tail t1, t2 becomes [epoch, "c", ["t1", "t2"]]; without a
    // checkpoint the middle value is null.
    writers[known->head.writer_id] =
        nlohmann::json::array({known->head.writer_epoch, checkpoint, tail});
  }
  // The scope's name is part of the text, so two scopes that no head mentions still differ.
  const nlohmann::json text = nlohmann::json::array({std::string(log::scope_name(scope)), writers});
  return "v2:" + sha256_hex(text.dump());
}

std::string scope_fingerprint(CloudSyncScope scope,
                              const std::map<std::string, CloudFileBackedV3KnownHead>& heads) {
  std::vector<const CloudFileBackedV3KnownHead*> list;
  list.reserve(heads.size());
  // The pointers refer into the caller's map and are used only during this call.
  for (const auto& [id, known] : heads) list.push_back(&known);
  return scope_fingerprint(scope, list);
}

std::string scope_fingerprint(CloudSyncScope scope,
                              const std::vector<CloudFileBackedV3KnownHead>& heads) {
  std::vector<const CloudFileBackedV3KnownHead*> list;
  list.reserve(heads.size());
  for (const auto& known : heads) list.push_back(&known);
  return scope_fingerprint(scope, list);
}

}  // namespace bq::sync::engine
