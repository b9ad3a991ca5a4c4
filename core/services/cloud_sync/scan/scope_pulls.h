// The pull half of a scan run: the account scope and the three record
// scopes (structured, notes, ask_book). Each reads its delta cursor through
// the host, asks the engine for the scope's changes and has the host apply
// the page in one transaction; the summaries are folded into the run's
// change batch.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "core/domain/change_batch.h"
#include "core/services/cloud_sync/host/sync_host.h"
#include "core/sync/apply/pull_summaries.h"
#include "core/sync/engine/file_backed_store.h"
#include "core/utils/error.h"

namespace bq::cloud_sync {

using sync::engine::FileBackedV3Store;

// Inputs every record-scope pull takes.
struct ScopePullInputs {
  CloudSyncHost& host;
  FileBackedV3Store& engine;
  std::string_view provider_account_id;
  std::string_view account_key;
  bool detailed_logging = false;
};

// The account page applied; its change batch.
Result<domain::CoreDomainChangeBatch> pull_account_records(CloudSyncHost& host,
                                                           FileBackedV3Store& engine,
                                                           std::string_view account_key);

// Each summary carries, in `changes`, the change batch of the apply.
Result<sync::apply::StructuredPullSummary> pull_structured_records(const ScopePullInputs& in);
Result<sync::apply::NotePullSummary> pull_cloud_notes(const ScopePullInputs& in);
Result<sync::apply::AskBookPullSummary> pull_cloud_ask_book(const ScopePullInputs& in);

// Merge the summary's change batch into `run`, then its lists; the missing
// books are not carried over. `run` ends normalised.
void merge_structured_summary(domain::CoreDomainChangeBatch& run,
                              sync::apply::StructuredPullSummary summary);
void merge_notes_summary(domain::CoreDomainChangeBatch& run, sync::apply::NotePullSummary summary);
void merge_ask_book_summary(domain::CoreDomainChangeBatch& run,
                            sync::apply::AskBookPullSummary summary);

// A JSON array of the texts.
nlohmann::ordered_json texts_to_json_array(const std::vector<std::string>& texts);

}  // namespace bq::cloud_sync
